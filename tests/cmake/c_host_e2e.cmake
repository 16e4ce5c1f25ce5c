# The C host programs that talk to the fake message server (the end-to-end
# test of two users, the demo), and the exports linked into a unit test.
add_executable(c_host_e2e_test ${CMAKE_SOURCE_DIR}/tests/c_host/e2e_test.c ${CMAKE_SOURCE_DIR}/tests/c_host/host.c
  ${CMAKE_SOURCE_DIR}/tests/c_host/http_post.c)
target_include_directories(c_host_e2e_test PRIVATE ${CMAKE_SOURCE_DIR}/sdk/desktop)
target_link_libraries(c_host_e2e_test PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
add_dependencies(c_host_e2e_test quorvel fake_message_server)
add_test(NAME c_host_e2e COMMAND c_host_e2e_test $<TARGET_FILE:quorvel> $<TARGET_FILE:fake_message_server>)

target_sources(quorvel_demo PRIVATE ${CMAKE_SOURCE_DIR}/tests/c_host/host.c)
add_dependencies(quorvel_demo fake_message_server)

# Hosts that return from main while the library works: each ends with its
# own status.
add_executable(c_host_exit_test ${CMAKE_SOURCE_DIR}/tests/c_host/exit_test.c ${CMAKE_SOURCE_DIR}/tests/c_host/host.c)
target_include_directories(c_host_exit_test PRIVATE ${CMAKE_SOURCE_DIR}/sdk/desktop)
target_link_libraries(c_host_exit_test PRIVATE OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS})
add_dependencies(c_host_exit_test quorvel fake_message_server)
add_test(NAME c_host_exit COMMAND c_host_exit_test $<TARGET_FILE:quorvel> $<TARGET_FILE:fake_message_server>)

# Hosts whose exit handlers join threads that used the library, or call it,
# and a host that forks while the library works.
add_executable(c_host_exit_handlers_test ${CMAKE_SOURCE_DIR}/tests/c_host/exit_handlers_test.c
  ${CMAKE_SOURCE_DIR}/tests/c_host/host.c ${CMAKE_SOURCE_DIR}/tests/c_host/http_post.c)
target_include_directories(c_host_exit_handlers_test PRIVATE ${CMAKE_SOURCE_DIR}/sdk/desktop)
target_link_libraries(c_host_exit_handlers_test PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
add_dependencies(c_host_exit_handlers_test quorvel fake_message_server)
foreach(case join offline fork)
  add_test(NAME c_host_exit_${case}
    COMMAND c_host_exit_handlers_test $<TARGET_FILE:quorvel> $<TARGET_FILE:fake_message_server> ${case})
endforeach()

# The export functions linked straight into a test, beside the engine.
add_executable(exports_test ${EXPORT_SOURCES} ${CMAKE_SOURCE_DIR}/tests/exports/exports_test.cc
  ${LIBRARY_THREADS_ENVIRONMENT})
target_link_libraries(exports_test PRIVATE quorvel_test_support GTest::gtest GTest::gtest_main)
add_test(NAME exports COMMAND exports_test --gtest_brief=1)

# The demo as the README runs it: it ends well and prints no view of a
# message still being sent.
add_test(NAME demo COMMAND quorvel_demo $<TARGET_FILE:quorvel> $<TARGET_FILE:fake_message_server>)
set_tests_properties(demo PROPERTIES FAIL_REGULAR_EXPRESSION "\"putting\":1")

# The soak driver of every function (run by hand, not a test).
add_executable(c_host_soak ${CMAKE_SOURCE_DIR}/tests/c_host/soak.c ${CMAKE_SOURCE_DIR}/tests/c_host/host.c)
target_include_directories(c_host_soak PRIVATE ${CMAKE_SOURCE_DIR}/sdk/desktop)
target_link_libraries(c_host_soak PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
add_dependencies(c_host_soak quorvel fake_message_server)

if(QUORVEL_SANITIZE)
  # These hosts exit while the library's threads still work, and start and
  # end: a leak check at that moment reads threads that are being torn down
  # (its tracer then fails: "Tracer caught signal 11"), and in a forked child
  # the threads it did not inherit. Their memory is in use, not lost; the
  # check is left out here.
  set_tests_properties(c_host_e2e demo c_host_exit c_host_exit_join c_host_exit_offline PROPERTIES
    ENVIRONMENT ASAN_OPTIONS=detect_leaks=0)
  # The sanitizer's allocator is not made safe for fork: a child forked while
  # other threads allocate can wait for ever on a lock one of them held.
  set_tests_properties(c_host_exit_fork PROPERTIES LABELS nosan)
endif()
