// The receiving side of the fake message server: pending packets per user
// and the actions that hand them out.
//
//   "get"      the pending packets of the token's user, standard base64, with
//              their SHA-256 sums joined by "," in "message"; at most the
//              batch limit of them, oldest first, so that packets not
//              acknowledged come first again at the next "get"
//   "got"      removes the pending packets whose ids are listed in "ids"
//   "get.one"  one kept message of a conversation by its name
//   "history"  the read times set for the token's user, with "code":0
//
// Tests deliver packets written by other users, or packets with chosen
// texts and sums to see how the library takes bad ones. Given the server's
// MessageBox, "get" also hands out what "put" queued for the user.
#ifndef QUORVEL_TESTS_SUPPORT_FAKE_MAILBOX_H_
#define QUORVEL_TESTS_SUPPORT_FAKE_MAILBOX_H_

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/message/message.h"
#include "tests/support/fake_messages.h"
#include "tests/support/fake_server.h"

namespace fake {

class Mailbox {
 public:
  // Installs the four actions on server; box, when given, must outlive the
  // server's use.
  explicit Mailbox(FakeServer& server, MessageBox* box = nullptr);

  // Queues the packet of m for user, with its correct sum.
  void Deliver(const std::string& user, const message::Message& m);
  // Queues a packet given as its transfer text and sum, for user, under id
  // (the id "got" removes it by).
  void DeliverRaw(const std::string& user, const std::string& id, const std::string& base64,
                  const std::string& sum);
  // Keeps m for "get.one" under its conversation and 19-digit name.
  void Keep(const message::Message& m);
  // The "history" reply body for user; {"code":0} when unset.
  void SetHistory(const std::string& user, const std::string& body);
  // Makes "get" hand out at most n packets; 0 (the default) for no limit.
  void SetBatchLimit(size_t n);

  // The packet kept for "get.one" under conversation group and name.
  std::optional<std::string> KeptPacket(const std::string& group, const std::string& name) const;

  // The ids pending for user, in delivery order.
  std::vector<std::string> Pending(const std::string& user) const;

 private:
  struct Packet {
    std::string id;
    std::string base64;
    std::string sum;
  };
  struct State {
    mutable std::mutex mu;
    std::map<std::string, std::vector<Packet>> pending;  // by user
    std::map<std::string, Packet> kept;                  // by group + "/" + name
    std::map<std::string, std::string> history;          // by user
    size_t batchLimit = 0;                               // 0: none
    MessageBox* box = nullptr;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace fake

#endif  // QUORVEL_TESTS_SUPPORT_FAKE_MAILBOX_H_
