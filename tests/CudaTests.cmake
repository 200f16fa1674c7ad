# Checks of the CUDA build that need no device. Included by tests/CMakeLists.txt when the CUDA
# runtime is built.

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
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/CudaResourceUsageTest.sh
                 ${TRIVISTA_CUDA_RESOURCE_USAGE_DIR} 33 "${trivista_cuda_sass_architectures}"
                 32 384)
set_tests_properties(cuda_resource_usage PROPERTIES LABELS "unit;cuda")
