# The kernel compiler of the host backend (hostrt/compiler), when the C++
# compiler is clang 19 and LLVM 19's development files are installed: then
# ZAROVEDO2_KERNEL_COMPILER names the plugin that zarovedo2_backend_sources
# loads into the compiler. Otherwise kernels run on the fiber path, and the
# configure step says why.
set(ZAROVEDO2_KERNEL_COMPILER "")
if(NOT QIRCU_KERNEL_COMPILER)
    message(STATUS "zarovedo2: kernel compiler off (QIRCU_KERNEL_COMPILER): kernels run on the fiber path")
elseif(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(STATUS "zarovedo2: ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}: kernels run on the fiber path "
                   "(the kernel compiler needs clang 19 and llvm-19-dev)")
elseif(NOT CMAKE_CXX_COMPILER_VERSION MATCHES "^19\\.")
    message(STATUS "zarovedo2: the kernel compiler is built for LLVM 19; ${CMAKE_CXX_COMPILER} is clang "
                   "${CMAKE_CXX_COMPILER_VERSION}: kernels run on the fiber path")
else()
    enable_language(C)  # LLVM's package looks for libffi with the C compiler
    find_package(LLVM CONFIG QUIET PATHS /usr/lib/llvm-19/lib/cmake/llvm NO_DEFAULT_PATH)
    if(LLVM_FOUND AND LLVM_VERSION_MAJOR EQUAL 19)
        add_subdirectory(hostrt/compiler)
        set(ZAROVEDO2_KERNEL_COMPILER "${PROJECT_BINARY_DIR}/hostrt/compiler/qircu_kernel_compiler.so")
        set_target_properties(qircu_kernel_compiler PROPERTIES
            LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/hostrt/compiler" SUFFIX ".so")
        message(STATUS "zarovedo2: kernels compiled by clang ${CMAKE_CXX_COMPILER_VERSION} with the kernel compiler "
                       "(LLVM ${LLVM_PACKAGE_VERSION})")
    else()
        message(STATUS "zarovedo2: clang 19 without LLVM 19's development files (llvm-19-dev): "
                       "kernels run on the fiber path")
    endif()
endif()
