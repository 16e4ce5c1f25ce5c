# gob codec: interoperability with Go's encoding/gob, and the reader's fuzzer.
add_executable(gob_interop_peer ${CMAKE_SOURCE_DIR}/tests/gob_interop/peer.cc)
target_link_libraries(gob_interop_peer PRIVATE quorvel_core)
add_test(NAME gob_interop
  COMMAND ${CMAKE_SOURCE_DIR}/tests/gob_interop/run.sh $<TARGET_FILE:gob_interop_peer>
          ${CMAKE_SOURCE_DIR}/tests/gob_interop/peer.go ${CMAKE_BINARY_DIR}/gob_interop)
set_tests_properties(gob_interop PROPERTIES SKIP_RETURN_CODE 77)
