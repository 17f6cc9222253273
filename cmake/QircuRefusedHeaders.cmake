# qircu_refused_headers(<list> <provided_dir> <out_dir>)
#
# Writes into <out_dir> one header per CUDA toolkit header name in <list>
# (one relative name a line) that <provided_dir> does not hold, each an #error
# naming itself. Host-backend builds put <out_dir> on the include path right
# after the stand-in's CUDA headers, so that a CUDA header the package lacks
# stops the build at its #include instead of being taken from a toolkit on the
# compiler's default search path (/usr/local/include links into it).
function(qircu_refused_headers list provided_dir out_dir)
    file(STRINGS "${list}" names REGEX "^[^#]")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list}")
    set(written)
    foreach(name IN LISTS names)
        if(EXISTS "${provided_dir}/${name}")
            continue()
        endif()
        file(CONFIGURE OUTPUT "${out_dir}/${name}"
            CONTENT "#error \"${name} is a CUDA toolkit header that the host backend does not provide\"\n"
            @ONLY)
        list(APPEND written "${out_dir}/${name}")
    endforeach()
    # Names dropped from the list, or provided since, must not linger.
    file(GLOB_RECURSE present LIST_DIRECTORIES false "${out_dir}/*")
    foreach(file IN LISTS present)
        if(NOT file IN_LIST written)
            file(REMOVE "${file}")
        endif()
    endforeach()
endfunction()
