# zarovedo2_backend_sources(<target>)
#
# Prepares a target whose sources are .cu files for the backend that the
# library was built with: the host backend compiles them as C++, the cuda
# backend with nvcc as relocatable device code, device-linked into the target.
function(zarovedo2_backend_sources target)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cu$")
    if(ZAROVEDO2_BACKEND STREQUAL "host")
        set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES LANGUAGE CXX)
    else()
        set_target_properties(${target} PROPERTIES CUDA_SEPARABLE_COMPILATION ON)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
            set_target_properties(${target} PROPERTIES CUDA_RESOLVE_DEVICE_SYMBOLS ON)
        endif()
    endif()
endfunction()
