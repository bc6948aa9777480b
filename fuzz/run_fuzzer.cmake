# One bounded run of a fuzz target, as a test: a fresh scratch corpus, the seeds, a fixed
# seed of the fuzzer's own generator; a crash leaves its input in the scratch directory.
# cmake -DFUZZER=path -DSEEDS=dir -DWORK=dir -DRUNS=n -DMAX_TIME=s [-DMAX_LEN=n] -P run_fuzzer.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
set(args -runs=${RUNS} -max_total_time=${MAX_TIME} -seed=1 -timeout=25 -rss_limit_mb=2048
         -malloc_limit_mb=256 -print_final_stats=1 -artifact_prefix=${WORK}/)
if(DEFINED MAX_LEN)
  list(APPEND args -max_len=${MAX_LEN})
endif()
execute_process(COMMAND ${FUZZER} ${args} ${WORK}/corpus ${SEEDS} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(GLOB found ${WORK}/crash-* ${WORK}/leak-* ${WORK}/timeout-* ${WORK}/oom-*)
  message(FATAL_ERROR "${FUZZER} failed (${result}); the input: ${found}")
endif()
