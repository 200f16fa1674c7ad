# The CUDA runtime: the device code of Trivista.h compiled by nvcc, and the runtime table over it.
# Included by src/CMakeLists.txt when CUDA is enabled; the CPU-only build never reads this file.
find_package(CUDAToolkit REQUIRED)

file(GLOB trivista_cuda_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Cuda*.cu)
add_library(trivista_cuda STATIC ${trivista_cuda_sources})
target_include_directories(trivista_cuda PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# Static cudart: the binary needs only the driver.
target_link_libraries(trivista_cuda PUBLIC CUDA::cudart_static)
set_target_properties(trivista_cuda PROPERTIES
  CUDA_STANDARD 17 CUDA_STANDARD_REQUIRED ON CUDA_EXTENSIONS OFF CUDA_RUNTIME_LIBRARY Static)

# At most 32 registers per thread; fast division and square root, denormals flushed to zero.
# nvcc keeps contracting multiply-adds (-fmad=true, its default). --threads 0 compiles the
# architectures of one file in parallel.
target_compile_options(trivista_cuda PRIVATE
  --threads 0 -maxrregcount=32 -prec-div=false -prec-sqrt=false -ftz=true --resource-usage
  -Xcompiler=-Wall,-Wextra)

# ptxas prints its register and spill report on the compiler's error stream; the launcher keeps
# each object's report in cuda-resource-usage/<object>.txt for the resource check.
set(TRIVISTA_CUDA_RESOURCE_USAGE_DIR ${CMAKE_BINARY_DIR}/cuda-resource-usage CACHE INTERNAL "")
set_target_properties(trivista_cuda PROPERTIES CUDA_COMPILER_LAUNCHER
  "${CMAKE_CURRENT_SOURCE_DIR}/CudaResourceUsage.sh;${TRIVISTA_CUDA_RESOURCE_USAGE_DIR}")

target_link_libraries(trivista_render PUBLIC trivista_cuda)
target_compile_definitions(trivista_render PUBLIC TRIVISTA_HAVE_CUDA)
