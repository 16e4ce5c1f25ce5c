# Snapwell's widgets and drawn resources, rendered off screen (no X server).
if(TARGET snapwell_platform)
  add_executable(snapwell_widget_tests ${CMAKE_SOURCE_DIR}/Snapwell/platform/widgets_test.cc)
  target_link_libraries(snapwell_widget_tests PRIVATE snapwell_platform GTest::gtest)
  add_test(NAME snapwell_widgets COMMAND snapwell_widget_tests --gtest_brief=1)
  set_tests_properties(snapwell_widgets PROPERTIES LABELS "snapwell")
endif()
