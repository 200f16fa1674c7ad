# Checks of the CUDA build that need no device (label cuda). Included by tests/CMakeLists.txt.

# The frames of a CUDA build against this CPU-only build: configure the CPU-only build with
# TRIVISTA_CUDA_BUILD_DIR naming an already built CUDA build of the same tree.
set(TRIVISTA_CUDA_BUILD_DIR "" CACHE PATH "A CUDA build whose frames the CPU-only build compares with its own")
if(TRIVISTA_CUDA_BUILD_DIR AND NOT TRIVISTA_HAVE_CUDA)
  add_test(NAME cuda_fallback_frames
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/CudaFallbackTest.sh ${TRIVISTA_CUDA_BUILD_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(cuda_fallback_frames PROPERTIES LABELS cuda TIMEOUT 300)
endif()
if(NOT TRIVISTA_HAVE_CUDA)
  return()
endif()

# The CUDA runtime table without a device; the device choice against a stand-in driver.
file(GLOB test_cuda_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(test_cuda ${test_cuda_sources})
target_include_directories(test_cuda PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support)
target_link_libraries(test_cuda PRIVATE trivista_render GTest::gtest GTest::gtest_main)
gtest_discover_tests(test_cuda WORKING_DIRECTORY ${CMAKE_BINARY_DIR} DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS "unit;cuda")

# The architectures that get machine code, as ptxas names them (sm_75 ...); none when the
# architectures are chosen by CMake (all, native), in which case every reported one is checked.
set(trivista_cuda_sass_architectures)
foreach(arch IN LISTS CMAKE_CUDA_ARCHITECTURES)
  if(arch MATCHES "^([0-9]+[a-z]?)(-real)?$")
    list(APPEND trivista_cuda_sass_architectures sm_${CMAKE_MATCH_1})
  endif()
endforeach()
string(JOIN " " trivista_cuda_sass_architectures ${trivista_cuda_sass_architectures})

# 32 raycaster instances and the points kernel, each with at most 32 registers and at most a
# little local memory beyond the 32-entry traversal stack (128 bytes): 256 bytes of spill slots.
add_test(NAME cuda_resource_usage
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/CudaResourceUsageTest.sh
                 ${TRIVISTA_CUDA_RESOURCE_USAGE_DIR} 33 "${trivista_cuda_sass_architectures}"
                 32 384)
set_tests_properties(cuda_resource_usage PROPERTIES LABELS "unit;cuda")

# The binary's machine code and PTX targets, read with cuobjdump: machine code for each
# architecture above, and something every GPU of capability 7.5 or more can run (the device
# probe refuses older ones). The capabilities are those of the GPUs sold so far, and a later one.
find_program(TRIVISTA_CUOBJDUMP cuobjdump
             HINTS ${CUDAToolkit_BIN_DIR}
                   $ENV{HOME}/.cache/trivista-tools/nvidia/cu13/bin)
if(TRIVISTA_CUOBJDUMP)
  add_test(NAME cuda_binary_targets
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/CudaBinaryTargetsTest.sh ${TRIVISTA_CUOBJDUMP}
                   $<TARGET_FILE:trivista> 33 "${trivista_cuda_sass_architectures}"
                   "75 80 86 87 89 90 100 103 110 120 121 130")
else()
  add_test(NAME cuda_binary_targets
           COMMAND bash -c "echo 'no cuobjdump: scripts/install-deps.sh --tests installs it'; exit 77")
  set_tests_properties(cuda_binary_targets PROPERTIES SKIP_RETURN_CODE 77)
endif()
set_tests_properties(cuda_binary_targets PROPERTIES LABELS "unit;cuda")

# An NVIDIA driver older than the build's CUDA, through a stand-in libcuda.so.1.
string(REGEX MATCH "^[0-9]+\\.[0-9]+" trivista_cuda_version ${CMAKE_CUDA_COMPILER_VERSION})
add_library(fake_old_libcuda SHARED ${CMAKE_CURRENT_LIST_DIR}/FakeOldDriver.c)
set_target_properties(fake_old_libcuda PROPERTIES OUTPUT_NAME cuda SOVERSION 1
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fake-old-driver)
add_test(NAME cuda_old_driver
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/CudaOldDriverTest.sh ${CMAKE_BINARY_DIR}
                 $<TARGET_FILE_DIR:fake_old_libcuda> ${trivista_cuda_version})
set_tests_properties(cuda_old_driver PROPERTIES LABELS "unit;cuda")
