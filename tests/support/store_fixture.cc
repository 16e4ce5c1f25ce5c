/*
 * Gives each test its own message store under base/<owner>/messages/ and lists what a
 * conversation's directory holds. The constructor points the store at that root and calls
 * WaitLoads before any test runs. Entries reads the directory itself rather than going through the
 * store. Names narrows Entries to names of the message name length.
 */
#include "tests/support/store_fixture.h"

#include <algorithm>
#include <filesystem>

#include "common/message/read_times.h"
#include "common/message/store.h"
#include "tests/support/record_header.h"

namespace testing_support {

StoreFixture::StoreFixture(const std::string& owner) {
  root_ = base_.Sub(owner + "/messages/");
  message::Path(root_);
  message::internal::WaitLoads();
}

StoreFixture::~StoreFixture() { message::internal::ResetForTesting(); }

std::vector<std::string> StoreFixture::Entries(const std::string& group) const {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error_code form, a missing conversation directory yields an empty list instead of
  // throwing.
  for (const auto& e : std::filesystem::directory_iterator(root_ + group, ec)) {
    std::string name = e.path().filename().string();
    if (name.find(',') == std::string::npos) out.push_back(std::move(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> StoreFixture::Names(const std::string& group) const {
  std::vector<std::string> out;
  for (std::string& n : Entries(group)) {
    if (n.size() == message::kNameLength) out.push_back(std::move(n));
  }
  return out;
}

message::Message Record(const std::string& id, const std::string& group, const std::string& sender,
                        const std::string& genre, int64_t time,
                        std::vector<std::pair<std::string, std::string>> body) {
  message::Message m = Header(id, group, sender, genre, time);
  m.body();
  // When body holds a key twice, the later pair overwrites the earlier one.
  for (auto& [k, v] : body) m.body()[k] = v;
  return m;
}

}  // namespace testing_support
