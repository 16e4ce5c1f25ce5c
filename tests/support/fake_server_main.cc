// The fake message server as a program of its own, for host tests and the
// demo. Prints "listening on <url>" once it accepts requests and serves
// until it is interrupted or terminated.
//
//   fake_message_server [--port N] [--user TOKEN=USER]... [--cert FILE --key FILE]
//                       [--relay [--refuse-meta META=N]... [--trace]]
//                       [--refuse-upload GROUP=N]...
//
// --relay carries messages between the users of a conversation (see
// fake_relay.h); --refuse-meta answers the first N sends of messages with
// that meta text with status 503; --trace prints a line for every login and
// every relayed or refused message. The attachment actions (fake_attach.h)
// are always served; --refuse-upload answers the first N piece uploads of
// conversation GROUP with status 503.
// Favorites and notes are kept per user (fake_collections.h).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "tests/support/fake_attach.h"
#include "tests/support/fake_collections.h"
#include "tests/support/fake_mailbox.h"
#include "tests/support/fake_relay.h"
#include "tests/support/fake_server.h"

int main(int argc, char** argv) {
  int port = 0;
  fake::TLSFiles tls;
  std::vector<std::pair<std::string, std::string>> users;
  std::vector<std::pair<std::string, int>> refusals, uploadRefusals;
  bool relay = false, trace = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--relay" || arg == "--trace") {
      (arg == "--relay" ? relay : trace) = true;
      continue;
    }
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (next == nullptr) {
      std::fprintf(stderr, "%s: missing value\n", arg.c_str());
      return 2;
    }
    if (arg == "--port") {
      port = std::atoi(next);
    } else if (arg == "--user" || arg == "--refuse-meta" || arg == "--refuse-upload") {
      std::string pair = next;
      size_t eq = pair.rfind('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "%s wants %s\n", arg.c_str(), arg == "--user" ? "TOKEN=USER" : arg == "--refuse-meta" ? "META=N" : "GROUP=N");
        return 2;
      }
      if (arg == "--user") {
        users.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
      } else if (arg == "--refuse-upload") {
        uploadRefusals.emplace_back(pair.substr(0, eq), std::atoi(pair.c_str() + eq + 1));
      } else {
        refusals.emplace_back(pair.substr(0, eq), std::atoi(pair.c_str() + eq + 1));
      }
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
  fake::Attachments attachments(server);
  for (const auto& [group, count] : uploadRefusals) attachments.RefuseUploads(group, count);
  std::optional<fake::Mailbox> mailbox;
  std::optional<fake::Relay> relayed;
  fake::Collections collections(server);
  if (relay) {
    mailbox.emplace(server);
    collections.SetSource([&mailbox](const std::string& group, const std::string& name) {
      return mailbox->KeptPacket(group, name);
    });
    relayed.emplace(server, *mailbox);
    collections.SetSend([&relayed](const std::string&, const std::string& base64) { relayed->Carry(base64); });
    for (const auto& [meta, count] : refusals) relayed->RefuseMeta(meta, count);
    if (trace) {
      relayed->SetTrace([](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
      });
    }
  }
  std::printf("listening on %s\n", server.url().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
