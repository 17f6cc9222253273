# Included before project(): the host backend compiles kernels with clang 19
# and the kernel compiler where both are installed, unless a compiler is named
# (CMAKE_CXX_COMPILER, CXX) or QIRCU_KERNEL_COMPILER is OFF.
option(QIRCU_KERNEL_COMPILER "Host backend: compile kernels with clang 19 and the kernel compiler when installed" ON)
if(QIRCU_KERNEL_COMPILER AND NOT QIRCU_BACKEND STREQUAL "cuda" AND NOT DEFINED CMAKE_CXX_COMPILER
   AND NOT DEFINED ENV{CXX})
    find_program(QIRCU_CLANGXX_19 NAMES clang++-19)
    find_program(QIRCU_CLANG_19 NAMES clang-19)
    find_file(QIRCU_LLVM_19_CONFIG LLVMConfig.cmake PATHS /usr/lib/llvm-19/lib/cmake/llvm NO_DEFAULT_PATH)
    if(QIRCU_CLANGXX_19 AND QIRCU_CLANG_19 AND QIRCU_LLVM_19_CONFIG)
        set(CMAKE_CXX_COMPILER "${QIRCU_CLANGXX_19}")
        if(NOT DEFINED CMAKE_C_COMPILER AND NOT DEFINED ENV{CC})
            set(CMAKE_C_COMPILER "${QIRCU_CLANG_19}")
        endif()
    endif()
endif()
