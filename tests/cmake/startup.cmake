# The library's start-up, in a test program of its own (the malloc arenas
# are counted from the process's first).
add_executable(startup_test ${CMAKE_SOURCE_DIR}/tests/startup/arena_test.cc)
target_link_libraries(startup_test PRIVATE quorvel_test_support GTest::gtest GTest::gtest_main)
add_test(NAME startup COMMAND startup_test --gtest_brief=1)
add_test(NAME startup_host_arenas COMMAND startup_test --gtest_brief=1)
set_tests_properties(startup_host_arenas PROPERTIES ENVIRONMENT MALLOC_ARENA_MAX=100000)
add_test(NAME startup_host_large_blocks COMMAND startup_test --gtest_brief=1)
set_tests_properties(startup_host_large_blocks PROPERTIES ENVIRONMENT MALLOC_MMAP_THRESHOLD_=4194304)
add_test(NAME startup_host_settings_off COMMAND startup_test --gtest_brief=1)
set_tests_properties(startup_host_settings_off PROPERTIES ENVIRONMENT QUORVEL_MALLOC_SETTINGS=off)
