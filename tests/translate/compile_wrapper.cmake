# Compiles SOURCE to an object with the wrapper (the object must get the
# compiler's default name, wrapped_program.o, and the translation must not
# outlive the compile), links and runs it.
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}/tmp")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "TMPDIR=${WORKDIR}/tmp" "${TRANSLATE}" --compile "${COMPILER}" ${FLAGS} -c "${SOURCE}"
    WORKING_DIRECTORY "${WORKDIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS "${WORKDIR}/wrapped_program.o")
    message(FATAL_ERROR "compiling through the wrapper failed (${status})")
endif()
execute_process(COMMAND "${COMPILER}" wrapped_program.o "${RUNTIME}" ${LINK_FLAGS} -pthread -o wrapped_program
    WORKING_DIRECTORY "${WORKDIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "linking the wrapped program failed (${status})")
endif()
execute_process(COMMAND "${WORKDIR}/wrapped_program" RESULT_VARIABLE status OUTPUT_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output STREQUAL "answer 42\n")
    message(FATAL_ERROR "the wrapped program failed (${status}): ${output}")
endif()
file(GLOB leftovers "${WORKDIR}/tmp/*")
if(leftovers)
    message(FATAL_ERROR "the wrapper left its translations: ${leftovers}")
endif()
