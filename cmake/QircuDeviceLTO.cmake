# QIRCU_DEVICE_LTO: device-link with link-time optimisation (nvcc -dlto), so
# that device calls across units (the generators inside the fills, arg inside
# the complex functions) inline. Probed first: a toolkit installed without
# nvvm/lib64/libnvvm.so fails at device link with "elfLink linker library load
# error"; the build then falls back to a plain device link.
option(QIRCU_DEVICE_LTO "Device-link with link-time optimisation where the toolkit supports it" ON)

set(QIRCU_DEVICE_LTO_ACTIVE OFF)
if(QIRCU_DEVICE_LTO)
    set(probe "${CMAKE_BINARY_DIR}/CMakeFiles/qircu_dlto_probe")
    file(MAKE_DIRECTORY "${probe}")
    file(WRITE "${probe}/caller.cu" "__device__ int callee();\n__global__ void probe_kf(int* out) { *out = callee(); }\n")
    file(WRITE "${probe}/callee.cu" "__device__ int callee() { return 1; }\n")
    list(GET CMAKE_CUDA_ARCHITECTURES 0 probe_architecture)
    string(REGEX REPLACE "[^0-9].*$" "" probe_architecture "${probe_architecture}")
    set(probe_flags -gencode "arch=compute_${probe_architecture},code=lto_${probe_architecture}")
    set(probe_result 1)
    foreach(step
            "-dc;${probe_flags};caller.cu;-o;caller.o"
            "-dc;${probe_flags};callee.cu;-o;callee.o"
            "-dlink;-dlto;-arch=sm_${probe_architecture};caller.o;callee.o;-o;linked.o")
        execute_process(COMMAND "${CMAKE_CUDA_COMPILER}" ${step}
            WORKING_DIRECTORY "${probe}" RESULT_VARIABLE probe_result
            OUTPUT_VARIABLE probe_output ERROR_VARIABLE probe_output)
        if(NOT probe_result EQUAL 0)
            break()
        endif()
    endforeach()
    if(probe_result EQUAL 0)
        set(QIRCU_DEVICE_LTO_ACTIVE ON)
        set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
        message(STATUS "zarovedo2: device link-time optimisation on")
    else()
        string(STRIP "${probe_output}" probe_output)
        message(STATUS "zarovedo2: nvcc -dlto does not work with this toolkit (${probe_output}); "
                       "falling back to a plain device link. If nvvm/lib64/libnvvm.so is missing, "
                       "link it to the toolkit's lib64/libnvvm.so.4.")
    endif()
endif()
