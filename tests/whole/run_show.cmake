# Runs the program once for the whole-show checks, in a fresh directory DIR: the outputs the
# arguments name go there, with the standard output, standard error and exit status.
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}/frames")
separate_arguments(arguments UNIX_COMMAND "${ARGS}")
execute_process(COMMAND "${PROGRAM}" ${arguments}
                WORKING_DIRECTORY "${DIR}"
                INPUT_FILE /dev/null
                OUTPUT_FILE "${DIR}/stdout.txt"
                ERROR_FILE "${DIR}/stderr.txt"
                RESULT_VARIABLE status)
file(WRITE "${DIR}/status.txt" "${status}")
if(NOT status EQUAL 0)
  file(READ "${DIR}/stderr.txt" errors)
  message(FATAL_ERROR "quaxel ${ARGS} ended with ${status}:\n${errors}")
endif()
