# Runs a compiler with the kernel compiler loaded and checks what it reports.
#   cmake -DCOMPILER=... -DPLUGIN=... -DSOURCE=... -DFLAGS=a;b -DEXPECT=re1;re2 -P check_compiler.cmake
execute_process(
    COMMAND ${COMPILER} ${FLAGS} "-fpass-plugin=${PLUGIN}" -c "${SOURCE}" -o /dev/null
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${COMPILER} failed (${status}):\n${err}")
endif()
foreach(expected IN LISTS EXPECT)
    if(NOT "${out}${err}" MATCHES "${expected}")
        message(FATAL_ERROR "no '${expected}' in what ${COMPILER} reported:\n${err}")
    endif()
endforeach()
