# Builds the C and CUDA sources of one program through the wrapper, first the C
# source alone to its default object (c_part.o), then both in one command that
# compiles and links, and runs the program.
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")
execute_process(COMMAND "${TRANSLATE}" --compile "${COMPILER}" ${FLAGS} -c "${SOURCE_DIR}/c_part.c"
    WORKING_DIRECTORY "${WORKDIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS "${WORKDIR}/c_part.o")
    message(FATAL_ERROR "compiling the C source alone through the wrapper failed (${status})")
endif()
execute_process(COMMAND "${TRANSLATE}" --compile "${COMPILER}" ${FLAGS} "${SOURCE_DIR}/c_part.c"
        "${SOURCE_DIR}/c_part_main.cu" "${RUNTIME}" ${LINK_FLAGS} -pthread -o c_program
    WORKING_DIRECTORY "${WORKDIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "building the C and CUDA program through the wrapper failed (${status})")
endif()
execute_process(COMMAND "${WORKDIR}/c_program" RESULT_VARIABLE status OUTPUT_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output STREQUAL "sum 4950\n")
    message(FATAL_ERROR "the C and CUDA program failed (${status}): ${output}")
endif()
