# gob codec: interoperability with Go's encoding/gob, and the reader's fuzzer.
add_executable(gob_interop_peer ${CMAKE_SOURCE_DIR}/tests/gob_interop/peer.cc)
target_link_libraries(gob_interop_peer PRIVATE quorvel_core)
add_test(NAME gob_interop
  COMMAND ${CMAKE_SOURCE_DIR}/tests/gob_interop/run.sh $<TARGET_FILE:gob_interop_peer>
          ${CMAKE_SOURCE_DIR}/tests/gob_interop/peer.go ${CMAKE_BINARY_DIR}/gob_interop)
set_tests_properties(gob_interop PROPERTIES SKIP_RETURN_CODE 77)

# The reader under libFuzzer, for a bounded time over the committed seeds;
# new inputs go to the build tree, never into the repository.
if(QUORVEL_FUZZ)
  file(GLOB GOB_FUZZ_SOURCES ${CMAKE_SOURCE_DIR}/common/gob/*.cc)
  list(FILTER GOB_FUZZ_SOURCES EXCLUDE REGEX "(_test|_bench)\\.cc$")
  add_executable(gob_fuzz ${GOB_FUZZ_SOURCES} ${CMAKE_SOURCE_DIR}/common/error.cc)
  target_include_directories(gob_fuzz PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(gob_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(gob_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(gob_fuzz PRIVATE nlohmann_json::nlohmann_json)
  set(GOB_FUZZ_WORK ${CMAKE_BINARY_DIR}/gob_fuzz_corpus)
  file(MAKE_DIRECTORY ${GOB_FUZZ_WORK})
  add_test(NAME gob_fuzz
    COMMAND gob_fuzz -max_total_time=60 -timeout=10 -rss_limit_mb=2048
            -artifact_prefix=${CMAKE_BINARY_DIR}/gob_fuzz_ ${GOB_FUZZ_WORK}
            ${CMAKE_SOURCE_DIR}/tests/fuzz/gob_corpus)
  set_tests_properties(gob_fuzz PROPERTIES LABELS fuzz TIMEOUT 300)
endif()
