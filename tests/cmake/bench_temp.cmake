# The benchmarks that build stores leave nothing in the temporary directory.
# Each runs one of its benchmarks that builds the largest store (seconds);
# benchmarks are not built with the sanitizers.
if(QUORVEL_BUILD_BENCH)
  foreach(run search_bench:BM_SearchFloor recv_bench:BM_Get20Of100000
              collection_bench:BM_GetFavoritePage send_bench:BM_SendPending/100)
    string(REPLACE ":" ";" run ${run})
    list(GET run 0 bench)
    list(GET run 1 filter)
    add_test(NAME ${bench}_leaves_no_temp
             COMMAND ${CMAKE_SOURCE_DIR}/tests/bench/leaves_no_temp.sh $<TARGET_FILE:${bench}> ${filter})
    set_tests_properties(${bench}_leaves_no_temp PROPERTIES LABELS bench TIMEOUT 300)
  endforeach()
endif()
