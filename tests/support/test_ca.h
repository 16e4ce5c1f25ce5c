// A certificate authority made at test time, with a server certificate for
// 127.0.0.1 and localhost, written as PEM files into a directory.
#ifndef QUORVEL_TESTS_SUPPORT_TEST_CA_H_
#define QUORVEL_TESTS_SUPPORT_TEST_CA_H_

#include <string>

namespace fake {

struct TestCA {
  std::string caFile;    // the CA certificate
  std::string certFile;  // the server certificate, signed by the CA
  std::string keyFile;   // the server's private key
};

// Makes fresh P-256 keys, the CA and the server certificate in dir (which
// must exist). Throws std::runtime_error on failure.
TestCA MakeTestCA(const std::string& dir);

}  // namespace fake

#endif  // QUORVEL_TESTS_SUPPORT_TEST_CA_H_
