// The fake message server as a relay between users.
//
// "online" answers as the plain fake does; "parallel" records the conversations each user takes part in; "put"
// checks a packet against its sum and hands it to every user of its
// conversation through the mailbox, the sender included (the server hands
// a sender's own messages back; call signals stamped with sender and time,
// see fake_notify.h), and keeps it for "get.one"; "notify" sends a server
// notice to a conversation. With this the
// fake server carries a conversation between several library instances.
#ifndef QUORVEL_TESTS_SUPPORT_FAKE_RELAY_H_
#define QUORVEL_TESTS_SUPPORT_FAKE_RELAY_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "tests/support/fake_mailbox.h"
#include "tests/support/fake_server.h"

namespace fake {

class Relay {
 public:
  // Installs "parallel", "put" and "notify" on server; packets go to mailbox.
  Relay(FakeServer& server, Mailbox& mailbox);

  // The first count "put" calls carrying a message whose meta text is meta
  // are answered with status 503: a server failure a test can script.
  void RefuseMeta(const std::string& meta, int count);
  // Relays a packet (standard base64) that the server made itself, such as
  // a note message sent with "note.send", as "put" relays a sent one.
  void Carry(const std::string& base64);
  // Calls trace with "online mobile=<mobile> <user>" for every login,
  // "put <genre> <group> <sender> secret=<secret> meta=<meta>" for every
  // relayed packet (followed by " real=" and the plain body of a "real"
  // message) and the same line starting "refuse" for every refused one.
  void SetTrace(std::function<void(const std::string& line)> trace);

 private:
  struct State {
    std::mutex mu;
    std::map<std::string, std::set<std::string>> members;  // conversation -> users
    std::map<std::string, int> refuse;                     // meta -> calls left to refuse
    std::function<void(const std::string&)> trace;
  };

  static void Trace(State& state, const std::string& line);

  std::shared_ptr<State> state_ = std::make_shared<State>();
  Mailbox* box_;
};

}  // namespace fake

#endif  // QUORVEL_TESTS_SUPPORT_FAKE_RELAY_H_
