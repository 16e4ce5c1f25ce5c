# The fake message server: linked into the test support library, and built
# as a standalone program for host tests and the demo.
pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(quorvel_test_support PUBLIC PkgConfig::CPP_HTTPLIB ZLIB::ZLIB OpenSSL::SSL)

add_executable(fake_message_server ${CMAKE_SOURCE_DIR}/tests/support/fake_server_main.cc)
target_link_libraries(fake_message_server PRIVATE quorvel_test_support)

# The unit tests start the standalone program too.
target_compile_definitions(quorvel_tests PRIVATE FAKE_MESSAGE_SERVER_PATH="$<TARGET_FILE:fake_message_server>")
add_dependencies(quorvel_tests fake_message_server)
