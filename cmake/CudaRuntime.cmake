# The CUDA runtime: the device code of Trivista.h compiled by nvcc, the runtime table over it, and
# the device choice (plain C++).
# Included by src/CMakeLists.txt when CUDA is enabled; the CPU-only build never reads this file.
find_package(CUDAToolkit REQUIRED)

set(trivista_cuda_dir ${PROJECT_SOURCE_DIR}/src/cuda)
file(GLOB trivista_cuda_sources CONFIGURE_DEPENDS ${trivista_cuda_dir}/*.cu ${trivista_cuda_dir}/*.cpp)
# The 32 raycaster instances in four generated kernel files of eight (part 0 also holds the points
# kernel); nvcc compiles each into a module of its own.
foreach(CUDA_KERNEL_PART RANGE 3)
  set(part ${CMAKE_CURRENT_BINARY_DIR}/cuda/CudaKernelPart${CUDA_KERNEL_PART}.cu)
  configure_file(${trivista_cuda_dir}/CudaKernelPart.cu.in ${part} @ONLY)
  list(APPEND trivista_cuda_sources ${part})
endforeach()
add_library(trivista_cuda STATIC ${trivista_cuda_sources})
target_include_directories(trivista_cuda PUBLIC ${trivista_cuda_dir})
# GLEW: frames that go through host memory are copied into the GL pixel buffer.
target_link_libraries(trivista_cuda PUBLIC trivista_device GLEW::GLEW OpenGL::GL)
# Static cudart: the binary needs only the driver.
target_link_libraries(trivista_cuda PUBLIC CUDA::cudart_static)
set_target_properties(trivista_cuda PROPERTIES
  CUDA_STANDARD 17 CUDA_STANDARD_REQUIRED ON CUDA_EXTENSIONS OFF CUDA_RUNTIME_LIBRARY Static)

# At most 32 registers per thread; fast division and square root, denormals flushed to zero.
# nvcc keeps contracting multiply-adds (-fmad=true, its default). --threads 0 compiles the
# architectures of one file in parallel.
target_compile_options(trivista_cuda PRIVATE "$<$<COMPILE_LANGUAGE:CUDA>:--threads;0;-maxrregcount=32;-prec-div=false;-prec-sqrt=false;-ftz=true>"
  "$<$<COMPILE_LANGUAGE:CUDA>:--resource-usage;-Xcompiler=-Wall,-Wextra>")

# ptxas prints its register and spill report on the compiler's error stream; the launcher keeps
# each object's report in cuda-resource-usage/<object>.txt for the resource check.
set(TRIVISTA_CUDA_RESOURCE_USAGE_DIR ${CMAKE_BINARY_DIR}/cuda-resource-usage CACHE INTERNAL "")
set_target_properties(trivista_cuda PROPERTIES CUDA_COMPILER_LAUNCHER
  "${PROJECT_SOURCE_DIR}/cmake/CudaResourceUsage.sh;${TRIVISTA_CUDA_RESOURCE_USAGE_DIR}")

