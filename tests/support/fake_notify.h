// What the fake message server adds on its own in relay mode, beside
// carrying packets: the server's notices and the stamp of call signals.
//
//   "notify"  form {"token", "group", "notice"}: sends the JSON object text
//             `notice` as a "notice" message from the token's user to every
//             user of the conversation, encrypted for each (a server notice
//             such as {"type":"join",...} or {"type":"delete","group":...}).
//
// Call signals arrive without sender and time; the server stamps them with
// the sending user and its own clock before relaying them.
#ifndef QUORVEL_TESTS_SUPPORT_FAKE_NOTIFY_H_
#define QUORVEL_TESTS_SUPPORT_FAKE_NOTIFY_H_

#include <functional>
#include <set>
#include <string>

#include "common/message/message.h"
#include "tests/support/fake_mailbox.h"
#include "tests/support/fake_server.h"

namespace fake {

// The users of a conversation, as the relay knows them.
using MembersOf = std::function<std::set<std::string>(const std::string& group)>;

// Installs "notify" on server; notices go to mailbox.
void ServeNotify(FakeServer& server, Mailbox& mailbox, MembersOf members);

// Stamps a call signal that has no sender and time with user and the
// server's clock. Returns whether m changed (and must be packed anew).
bool StampSignal(message::Message& m, const std::string& user);

}  // namespace fake

#endif  // QUORVEL_TESTS_SUPPORT_FAKE_NOTIFY_H_
