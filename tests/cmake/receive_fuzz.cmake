# The whole receive path under libFuzzer ("get" reply -> packets -> store ->
# views), for a bounded time over committed seeds of real packets, which
# receive_seeds writes. The engine and store core are compiled into the
# target so that they are instrumented too.
add_executable(receive_seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/receive_seeds.cc)
target_link_libraries(receive_seeds PRIVATE quorvel_test_support)

if(QUORVEL_FUZZ)
  add_executable(receive_fuzz ${CMAKE_SOURCE_DIR}/sdk/receive_fuzz.cc ${COMMON_SOURCES} ${CORE_SOURCES})
  target_include_directories(receive_fuzz PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(receive_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(receive_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(receive_fuzz PRIVATE OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB CURL::libcurl
    nlohmann_json::nlohmann_json PkgConfig::SECP256K1 Threads::Threads ${CMAKE_DL_LIBS})
  set(RECEIVE_FUZZ_WORK ${CMAKE_BINARY_DIR}/receive_fuzz_corpus)
  file(MAKE_DIRECTORY ${RECEIVE_FUZZ_WORK})
  add_test(NAME receive_fuzz
    COMMAND receive_fuzz -max_total_time=60 -timeout=10 -rss_limit_mb=2048
            -artifact_prefix=${CMAKE_BINARY_DIR}/receive_fuzz_ ${RECEIVE_FUZZ_WORK}
            ${CMAKE_SOURCE_DIR}/tests/fuzz/receive_corpus)
  set_tests_properties(receive_fuzz PROPERTIES LABELS fuzz TIMEOUT 300)
endif()
