# zarovedo2_backend_sources(<target>)
#
# Prepares a target whose sources are .cu files for the backend that the
# library was built with: the host backend translates each .cu source with
# zarovedo2::qircu_translate (chevron launches, extern __shared__) into a .cpp
# in the target's binary folder, with the files it includes with quotes from
# its own tree, and compiles that as C++, other quoted includes still found
# beside the original; the cuda backend compiles them with nvcc as
# relocatable device code, device-linked into the target. Built with clang 19
# where the package carries the kernel compiler (ZAROVEDO2_KERNEL_COMPILER),
# the host backend loads it into the compiler for the target's units. Call it in the
# folder that creates the target, after its sources are given.
#
# ZAROVEDO2_CHECK_BUILD builds host-backend targets for the checks that
# QIRCU_CHECK turns on at run time: "symbols" gives them debug lines and
# exported symbols, so that the reports name functions and lines; "address"
# adds AddressSanitizer, which the memory check then reports through; "race"
# instruments their memory accesses for the race check (ThreadSanitizer's
# instrumentation, with qircu_racecheck in place of its runtime).
set(ZAROVEDO2_CHECK_BUILD "" CACHE STRING "Build host-backend targets for QIRCU_CHECK: empty, symbols, address or race")
set_property(CACHE ZAROVEDO2_CHECK_BUILD PROPERTY STRINGS "" symbols address race)

function(zarovedo2_check_build target)
    if(ZAROVEDO2_CHECK_BUILD STREQUAL "")
        return()
    elseif(NOT ZAROVEDO2_CHECK_BUILD MATCHES "^(symbols|address|race)$")
        message(FATAL_ERROR "ZAROVEDO2_CHECK_BUILD is empty, symbols, address or race, not ${ZAROVEDO2_CHECK_BUILD}")
    endif()
    target_compile_options(${target} PRIVATE -g)
    set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
    if(ZAROVEDO2_CHECK_BUILD STREQUAL "address")
        target_compile_options(${target} PRIVATE -fsanitize=address -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=address)
    elseif(ZAROVEDO2_CHECK_BUILD STREQUAL "race")
        # Instrumented when compiling: link-time optimisation would drop it.
        target_compile_options(${target} PRIVATE -fsanitize=thread)
        set_target_properties(${target} PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF)
        target_link_libraries(${target} PRIVATE zarovedo2::qircu_racecheck)
    endif()
endfunction()

function(zarovedo2_backend_sources target)
    get_target_property(sources ${target} SOURCES)
    if(ZAROVEDO2_BACKEND STREQUAL "host")
        get_target_property(source_dir ${target} SOURCE_DIR)
        get_target_property(binary_dir ${target} BINARY_DIR)
        if(NOT source_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
            message(FATAL_ERROR "zarovedo2_backend_sources(${target}) must be called where ${target} is created")
        endif()
        set(compiled_sources)
        foreach(source IN LISTS sources)
            if(NOT source MATCHES "\\.cu$" OR source MATCHES "^\\$<")
                list(APPEND compiled_sources "${source}")
                continue()
            endif()
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE original)
            cmake_path(RELATIVE_PATH original BASE_DIRECTORY "${source_dir}" OUTPUT_VARIABLE relative)
            if(relative MATCHES "^\\.\\./")
                # A source outside the target's folder: named by the folder it comes from.
                cmake_path(GET original PARENT_PATH original_dir)
                string(MD5 folder_key "${original_dir}")
                cmake_path(GET original FILENAME name)
                set(relative "outside/${folder_key}/${name}")
            endif()
            set(translated "${binary_dir}/qircu_translated/${target}/${relative}.cpp")
            add_custom_command(OUTPUT "${translated}"
                COMMAND zarovedo2::qircu_translate "${original}" -o "${translated}" -MF "${translated}.d"
                DEPENDS "${original}" zarovedo2::qircu_translate
                DEPFILE "${translated}.d"
                COMMENT "Translating ${source} for the host backend"
                VERBATIM)
            cmake_path(GET original PARENT_PATH original_dir)
            set_source_files_properties("${translated}" PROPERTIES COMPILE_OPTIONS "-iquote;${original_dir}")
            list(APPEND compiled_sources "${translated}")
        endforeach()
        set_property(TARGET ${target} PROPERTY SOURCES "${compiled_sources}")
        if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
            target_compile_options(${target} PRIVATE -ffp-contract=off)
        endif()
        if(ZAROVEDO2_KERNEL_COMPILER)
            # Kernels are C++: C sources of the target compile as they would.
            target_compile_options(${target} PRIVATE
                "$<$<COMPILE_LANGUAGE:CXX>:-fpass-plugin=${ZAROVEDO2_KERNEL_COMPILER}>")
            target_compile_definitions(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:QIRCU_KERNEL_COMPILER>)
            if(TARGET qircu_kernel_compiler)
                add_dependencies(${target} qircu_kernel_compiler)
            endif()
            # Units compiled by a changed kernel compiler are compiled again.
            set_property(SOURCE ${compiled_sources} APPEND PROPERTY OBJECT_DEPENDS "${ZAROVEDO2_KERNEL_COMPILER}")
        endif()
        zarovedo2_check_build(${target})
    else()
        set_target_properties(${target} PROPERTIES CUDA_SEPARABLE_COMPILATION ON)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
            set_target_properties(${target} PROPERTIES CUDA_RESOLVE_DEVICE_SYMBOLS ON)
        endif()
    endif()
endfunction()
