# The installed tree as a host writer uses it: the C host programs built
# against it through pkg-config alone.
set(INSTALLED_HOST_FLAGS)
if(QUORVEL_SANITIZE)
  set(INSTALLED_HOST_FLAGS -fsanitize=address,undefined)
endif()
add_test(NAME installed_host
  COMMAND ${CMAKE_SOURCE_DIR}/tests/install/installed_host_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}
          ${CMAKE_C_COMPILER} ${QUORVEL_BUILD_SNAPWELL} ${INSTALLED_HOST_FLAGS})
