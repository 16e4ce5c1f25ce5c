// The attachment actions of the fake message server, files kept on disk.
//
//   "sum"      {"code":0,"data":<lowercase hex SHA-256>} of a held file or
//              piece; "data" "" with a non-zero code when there is none
//   "upload"   one multipart piece; its bytes must match its "sum" field and
//              its name must be the file part's name + "." + a number
//   "merge"    joins the held pieces name.0, name.1, ... (up to the first
//              gap) into the file name; the pieces stay
//   "download" the raw bytes of a held file or piece; 404 when there is none
//   "preview"  {"code":0,"data":{"name","key","size"}} of a held file
//
// Every action wants a token the server knows. Faults of their own:
// refused uploads per conversation, and downloads that arrive damaged a
// number of times; the server's Fault settings (status, delay, gzip) apply
// on top.
#ifndef QUORVEL_TESTS_SUPPORT_FAKE_ATTACH_H_
#define QUORVEL_TESTS_SUPPORT_FAKE_ATTACH_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tests/support/fake_server.h"
#include "tests/support/temp_dir.h"

namespace fake {

class Attachments {
 public:
  // Installs the five actions on server.
  explicit Attachments(FakeServer& server);

  // Holds bytes as file (or piece) name of group, as if uploaded.
  void Put(const std::string& group, const std::string& name, const std::string& bytes);
  // The held file, nullopt when there is none.
  std::optional<std::string> Get(const std::string& group, const std::string& name) const;
  // The first count "upload" calls for group are answered with status 503.
  void RefuseUploads(const std::string& group, int count);
  // The first count downloads of name send its bytes with the first one
  // changed.
  void DamageDownloads(const std::string& name, int count);
  // Calls hook at the start of each of the five actions, on the server's
  // thread, before it answers (tests watch or hold requests with it).
  void OnRequest(std::function<void(const Request&)> hook);

 private:
  struct State {
    mutable std::mutex mu;
    testing_support::TempDir dir;
    std::map<std::string, std::string> sums;  // group + "/" + name -> sum
    std::map<std::string, int> refuse;        // group -> uploads left to refuse
    std::map<std::string, int> damage;        // name -> downloads left to damage
    std::function<void(const Request&)> hook;

    void Hook(const Request& req);

    // dir + "/" + group + "/" + name, "" when either is no safe component.
    std::string PathOf(const std::string& group, const std::string& name) const;
    // Writes a held file and its sum; false when it cannot.
    bool Store(const std::string& group, const std::string& name, const std::string& bytes);
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace fake

#endif  // QUORVEL_TESTS_SUPPORT_FAKE_ATTACH_H_
