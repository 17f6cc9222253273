# Compiles SOURCE with the wrapper's --check, links it and runs it without
# checks (the launch fails, nothing is reported, the process succeeds) and
# with QIRCU_CHECK=sync,leak (reports of the barrier and the leak at exit,
# with the kernel's line and the allocating function, and exit status 1).
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")
execute_process(COMMAND "${TRANSLATE}" --compile --check "${COMPILER}" ${FLAGS} -c "${SOURCE}"
    WORKING_DIRECTORY "${WORKDIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "compiling through the wrapper failed (${status})")
endif()
execute_process(COMMAND "${COMPILER}" -rdynamic checked_program.o "${RUNTIME}" ${LINK_FLAGS} -pthread -o checked_program
    WORKING_DIRECTORY "${WORKDIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "linking the checked program failed (${status})")
endif()
# The leak is on purpose: LeakSanitizer (in sanitizer builds) stays out of it.
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=QIRCU_CHECK ASAN_OPTIONS=detect_leaks=0 "${WORKDIR}/checked_program"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT output STREQUAL "launch: cudaErrorLaunchFailure\n" OR NOT errors STREQUAL "")
    message(FATAL_ERROR "unchecked, the program gave (${status}): ${output}${errors}")
endif()
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env QIRCU_CHECK=sync,leak ASAN_OPTIONS=detect_leaks=0 "${WORKDIR}/checked_program"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
set(expected
    "========= Barrier error detected\\. Divergent thread\\(s\\) in block \\(0,0,0\\) of kernel crossed_waits\n"
    "=========     threads \\(0,0,0\\)\\.\\.\\(15,0,0\\) waiting at __syncthreads, at ${SOURCE}:8\n"
    "=========     threads \\(16,0,0\\)\\.\\.\\(31,0,0\\) waiting at a warp operation "
    "\\(__syncwarp, shuffle, vote or match\\), at ${SOURCE}:10\n"
    "========= Leaked 64 bytes at 0x[0-9a-f]+ on device 0, made by cudaMalloc\n"
    "=========     at make_buffer\\(int\\*\\*\\)\\+0x[0-9a-f]+ \\(checked_program\\+0x[0-9a-f]+\\)\n"
    "========= LEAK SUMMARY: 64 bytes leaked in 1 allocations, 0 other resources\n"
    "========= ERROR SUMMARY: 2 errors\n")
string(CONCAT expected ${expected})
string(REPLACE "." "\\." pattern_source "${SOURCE}")
string(REPLACE "${SOURCE}" "${pattern_source}" expected "${expected}")
if(NOT status EQUAL 1 OR NOT output STREQUAL "launch: cudaErrorLaunchFailure\n" OR NOT errors MATCHES "^${expected}$")
    message(FATAL_ERROR "checked, the program gave (${status}): ${output}${errors}")
endif()
