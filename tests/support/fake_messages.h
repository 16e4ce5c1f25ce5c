// The message side of the fake server: "put".
//
// A packet that passes is kept and queued, as the real server does, for
// every member of its conversation and back to its sender (the user of the
// token), ready for "get". Tests configure the conversations and members.
#ifndef QUORVEL_TESTS_SUPPORT_FAKE_MESSAGES_H_
#define QUORVEL_TESTS_SUPPORT_FAKE_MESSAGES_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/message/message.h"
#include "tests/support/fake_server.h"

namespace fake {

// One accepted packet.
struct Posted {
  std::string sum;     // the form's "sum", checked against the packet
  std::string packet;  // the packed record as sent
  message::Message record;
  std::string poster;  // the user of the token
};

// The client does not authenticate a packet's sender, so the server must:
// a "put" whose record names another sender than the token's user is
// refused. A "real" signal may go without a sender.
bool SenderIsPoster(const message::Message& m, const std::string& poster);

class MessageBox {
 public:
  // Serves "put" on server, replacing its handler; the handler keeps the
  // box's state alive, so the box may go before the server.
  explicit MessageBox(FakeServer& server);

  // The members of a conversation; a conversation without members gets no
  // queued copies but its sender's echo.
  void SetMembers(const std::string& group, std::vector<std::string> members);

  // Also hands every queued copy to deliver (user, packet), such as the
  // receiving side's pending list.
  void SetDelivery(std::function<void(const std::string& user, const Posted& posted)> deliver);

  // Every accepted packet, in arrival order.
  std::vector<Posted> Accepted() const;
  // The packets queued for user and not yet taken, oldest first. Queues
  // share the accepted packets.
  std::vector<std::shared_ptr<const Posted>> Queued(const std::string& user) const;
  // Takes the packets queued for user out of the queue.
  std::vector<std::shared_ptr<const Posted>> Take(const std::string& user);

 private:
  struct State {
    mutable std::mutex mu;
    std::map<std::string, std::vector<std::string>> members;
    std::vector<std::shared_ptr<const Posted>> accepted;
    std::map<std::string, std::vector<std::shared_ptr<const Posted>>> queues;
    std::function<void(const std::string&, const Posted&)> deliver;
  };
  static Reply Put(State& state, const FakeServer& server, const Request& req);

  std::shared_ptr<State> state_;
};

}  // namespace fake

#endif  // QUORVEL_TESTS_SUPPORT_FAKE_MESSAGES_H_
