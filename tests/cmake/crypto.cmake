# Cross-check of the key derivation and ECIES against an independent
# implementation on Python's cryptography package (Debian python3-cryptography,
# so Debian's interpreter is preferred).
add_executable(crypto_interop_tool ${CMAKE_SOURCE_DIR}/tests/crypto_interop/crypto_interop_tool.cc)
target_link_libraries(crypto_interop_tool PRIVATE quorvel_core)

find_program(QUORVEL_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(QUORVEL_PYTHON3 python3)
add_test(NAME crypto_interop
  COMMAND ${QUORVEL_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/crypto_interop/ecies_interop.py
          $<TARGET_FILE:crypto_interop_tool>)

# Fuzzing of decryption and public key texts (clang with libFuzzer). The
# code under test is compiled into the target so that it is instrumented too.
if(QUORVEL_FUZZ)
  file(GLOB CRYPTO_FUZZ_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/common/crypto/*.cc ${CMAKE_SOURCE_DIR}/common/logger/*.cc)
  list(FILTER CRYPTO_FUZZ_SOURCES EXCLUDE REGEX "(_test|_bench|_fuzz)\\.cc$")
  add_executable(crypto_fuzz ${CMAKE_SOURCE_DIR}/common/crypto/crypto_fuzz.cc ${CRYPTO_FUZZ_SOURCES}
    ${CMAKE_SOURCE_DIR}/common/error.cc)
  target_include_directories(crypto_fuzz PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(crypto_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(crypto_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(crypto_fuzz PRIVATE OpenSSL::Crypto PkgConfig::SECP256K1 Threads::Threads)
  add_test(NAME crypto_fuzz
    COMMAND crypto_fuzz -max_total_time=30 -timeout=10 -rss_limit_mb=2048
            -artifact_prefix=${CMAKE_BINARY_DIR}/crypto_fuzz_)
  set_tests_properties(crypto_fuzz PROPERTIES LABELS fuzz TIMEOUT 120)
endif()
