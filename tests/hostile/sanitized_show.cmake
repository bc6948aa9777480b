# The whole show at one speed answer, headless with sound, as a test of a sanitizer build: it
# must end with status 0 and the closing text, and no sanitizer may have reported anything.
# cmake -DPROGRAM=path -DDATA=dir -DSPEED=L|I|T -P sanitized_show.cmake
execute_process(COMMAND ${PROGRAM} --headless --speed ${SPEED} --seed 1 --data ${DATA}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the show at speed ${SPEED} ended with status ${status}:\n${err}")
endif()
if(err MATCHES "Sanitizer|runtime error")
  message(FATAL_ERROR "a sanitizer reported at speed ${SPEED}:\n${err}")
endif()
if(NOT out MATCHES "hEllO d00dz")
  message(FATAL_ERROR "the show at speed ${SPEED} ended without its closing text:\n${out}")
endif()
