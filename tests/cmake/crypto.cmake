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
