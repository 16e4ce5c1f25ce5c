# The process's exit while threads use OpenSSL, in a test program of its own:
# the unit tests' fake server initialises OpenSSL for its own TLS before any
# code of ours runs, as a host could, and so decides its clean-up at exit.
add_executable(openssl_exit_test ${CMAKE_SOURCE_DIR}/tests/exit/openssl_exit_test.cc)
target_include_directories(openssl_exit_test PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(openssl_exit_test PRIVATE quorvel_core OpenSSL::SSL GTest::gtest GTest::gtest_main)
add_test(NAME openssl_exit COMMAND openssl_exit_test --gtest_brief=1)
