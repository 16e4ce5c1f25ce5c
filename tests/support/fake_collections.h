// The favorite and note side of the fake message server: two collections of
// each kind per user, as files with an index "times".
//
//   "favorite.put"       keeps the stored message group/time (its meta
//                        replaced when "meta" is given) under time + suffix,
//                        with its attachment and thumbnail when known; a
//                        favorite (empty suffix) goes to the front of "times"
//   "favorite.remove"    removes the file "time", the files "id" and "id.*"
//                        and the index record of time
//   "favorite.sync", "note.sync"  both collections' files as "name:size"
//                        lists, "times" included while it has records
//   "favorite.download", "note.download"  a file's bytes by "name", or piece
//                        k of 262144 bytes by name + "." + k; 404 when missing
//   "note.put"           keeps the envelope as <time>.<now>, replacing every
//                        earlier file of the note, and stamps it in "times"
//   "note.upload"        keeps one content piece "name" of base64 "data"
//   "note.remove"        removes the note's files and its index record
//   "note.send"          joins the named pieces as the message's attachment
//                        and hands the message on (SetSend)
// Every action answers code 1001 "token invalid" for an unknown token.
#ifndef QUORVEL_TESTS_SUPPORT_FAKE_COLLECTIONS_H_
#define QUORVEL_TESTS_SUPPORT_FAKE_COLLECTIONS_H_

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/message/message.h"
#include "tests/support/fake_server.h"

namespace fake {

class Collections {
 public:
  // Installs the actions on server; the handlers keep the state alive.
  explicit Collections(FakeServer& server);
  ~Collections();
  Collections(const Collections&) = delete;
  Collections& operator=(const Collections&) = delete;

  // Where "favorite.put" finds the packet of stored message group/name;
  // unset, the messages given to Keep.
  using Source = std::function<std::optional<std::string>(const std::string& group, const std::string& name)>;
  void SetSource(Source source);
  // Keeps m for the default source.
  void Keep(const message::Message& m);
  // The attachment (or, with id + ".thumbnail", the thumbnail) of message
  // id of group that "favorite.put" copies.
  void KeepAttachment(const std::string& group, const std::string& id, const std::string& bytes);

  // One file of a user's collection (kind "favorite" or "note").
  void SetFile(const std::string& user, const std::string& kind, const std::string& collection,
               const std::string& name, const std::string& bytes);
  std::optional<std::string> File(const std::string& user, const std::string& kind,
                                  const std::string& collection, const std::string& name) const;
  // The file names of a collection, "times" included while it has records.
  std::vector<std::string> Names(const std::string& user, const std::string& kind,
                                 const std::string& collection) const;
  // Replaces the index of a collection: "name,time" records, first first.
  void SetTimes(const std::string& user, const std::string& kind, const std::string& collection,
                std::vector<std::pair<std::string, std::string>> records);

  // The next count calls of action (one of the above) answer status 503
  // and change nothing; count 0 serves them again.
  void Down(const std::string& action, int count);

  // Holds one call of action (one of the above): the call after the first
  // skip calls waits, before it changes anything, until Release. Released
  // at the latest when this object goes.
  void Hold(const std::string& action, int skip = 0);
  // Polls until the held call of action waits; false after 20 seconds.
  bool AwaitHeld(const std::string& action) const;
  // Lets the held call of action go on, answering status 503 when refuse.
  void Release(const std::string& action, bool refuse = false);

  // Removes one file of a user's collection.
  void RemoveFile(const std::string& user, const std::string& kind, const std::string& collection,
                  const std::string& name);

  // A message sent with "note.send".
  struct Sent {
    std::string user;
    std::string names;       // the "names" field
    std::string packet;      // the message's packet
    std::string attachment;  // the named pieces joined
  };
  std::vector<Sent> SentNotes() const;
  // Also hands every sent note message on (user, base64 packet), such as
  // to the relay.
  void SetSend(std::function<void(const std::string& user, const std::string& base64)> send);

 private:
  struct Collection {
    std::map<std::string, std::string> files;
    std::vector<std::pair<std::string, std::string>> times;  // name, time
  };
  struct State {
    mutable std::mutex mu;
    std::map<std::string, Collection> collections;  // user/kind/collection
    std::map<std::string, std::string> messages;     // group/name -> packet
    std::map<std::string, std::string> attachments;  // group/id -> bytes
    Source source;
    std::vector<Sent> sent;
    std::function<void(const std::string&, const std::string&)> send;
    std::map<std::string, int> down;  // action -> calls left to refuse
    struct Held {
      int skip = 0;          // calls still to let through before the held one
      bool waiting = false;  // the held call waits
      bool released = false;
      bool refuse = false;
    };
    std::map<std::string, Held> held;  // action -> its hold
    std::condition_variable changed;   // a hold was released
  };
  // Whether the call of action is refused (answered 503): while the action
  // is down, or when it is the held one (waited for here) and its release
  // refuses it.
  static bool Refused(State& state, std::unique_lock<std::mutex>& lock, const std::string& action);

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace fake

#endif  // QUORVEL_TESTS_SUPPORT_FAKE_COLLECTIONS_H_
