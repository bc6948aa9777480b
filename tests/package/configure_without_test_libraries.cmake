# Configures the project as a machine without GoogleTest and Google Benchmark would, and
# checks that it succeeds and says that the tests and the benchmarks are left out.
# Usage: cmake -DSOURCE=DIR -DWORK=DIR -P configure_without_test_libraries.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUAXEL_BENCH=ON
          -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the project does not configure without the test libraries:\n${out}${err}")
endif()
foreach(said "GoogleTest not found: the tests are not built" "Google Benchmark not found: the benchmarks are not built")
  string(FIND "${out}" "${said}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the configure did not say \"${said}\":\n${out}")
  endif()
endforeach()
if(EXISTS ${WORK}/tests OR EXISTS ${WORK}/bench)
  message(FATAL_ERROR "tests or benchmarks were configured without their libraries")
endif()
file(REMOVE_RECURSE ${WORK})
