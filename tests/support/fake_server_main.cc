// The fake message server as a program of its own, for host tests and the
// demo. Prints "listening on <url>" once it accepts requests and serves
// until it is interrupted or terminated.
//
//   fake_message_server [--port N] [--user TOKEN=USER]... [--cert FILE --key FILE]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "tests/support/fake_server.h"

int main(int argc, char** argv) {
  int port = 0;
  fake::TLSFiles tls;
  std::vector<std::pair<std::string, std::string>> users;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (next == nullptr) {
      std::fprintf(stderr, "%s: missing value\n", arg.c_str());
      return 2;
    }
    if (arg == "--port") {
      port = std::atoi(next);
    } else if (arg == "--user") {
      std::string pair = next;
      size_t eq = pair.find('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "--user wants TOKEN=USER\n");
        return 2;
      }
      users.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    } else if (arg == "--cert") {
      tls.certFile = next;
    } else if (arg == "--key") {
      tls.keyFile = next;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
    ++i;
  }

  // Wait for the signals on this thread only; the server's threads inherit the mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::optional<fake::TLSFiles> useTLS;
  if (!tls.certFile.empty()) useTLS = tls;
  fake::FakeServer server(useTLS, port);
  for (const auto& [token, user] : users) server.AddUser(token, user);
  std::printf("listening on %s\n", server.url().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
