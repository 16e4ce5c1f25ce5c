/*
 * Reads the message store and turns every failure into an empty result plus a log line. Read
 * decodes one record from a file. Reads pages through a conversation's names and appends accepted
 * records to a queue. newestOf and Newest walk names newest first until a record of enough genre
 * weight turns up. Names come from MessageNames, which is filled from a group directory,
 * optionally within bounds, then ordered; each record is opened by directory plus name. A
 * process-wide counter tallies Read calls for tests.
 */
#include "common/message/store_read.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "common/gob/records.h"
#include "common/logger/logger.h"
#include "common/message/names.h"
#include "common/message/store.h"
#include "common/message/store_internal.h"
#include "common/storage/file_util.h"
#include "common/storage/unique_fd.h"

namespace message {

namespace {

// The literal "[]" fixes the line's shape as directory, empty list, then the error or <nil>, which
// the tests match exactly.
void LogNothingToRead(const std::string& dir, const Error& err) {
  logger::Info("no message to read %s %v %v", dir, "[]", err);
}

// Lists the conversation directory of group into *names; logs and returns
// false when that fails or finds no entry.
bool ListConversation(const std::string& group, MessageNames* names, std::string_view from = {},
                      std::string_view to = {}, std::string* dir_out = nullptr) {
  auto [dir, err] = internal::GroupDir(group);
  if (err) {
    // GroupDir gave no directory, so the root plus the raw group is logged instead, and an unsafe
    // group still shows what was asked.
    LogNothingToRead(Root() + group + "/", err);
    return false;
  }
  err = names->List(dir, from, to);
  if (err || names->entries() == 0) {
    LogNothingToRead(dir, err);
    return false;
  }
  if (dir_out) *dir_out = std::move(dir);
  return true;
}

bool WeightAtLeast(const std::string& genre, int weight) {
  std::optional<int> w = GenreWeight(genre);
  // A genre without a weight never qualifies.
  return w && *w >= weight;
}

// The entries of dir in ascending name order, "." and ".." left out.
Result<std::vector<std::string>> SortedEntries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return {{}, PathError("open", dir, errno)};
  std::vector<std::string> entries;
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") entries.emplace_back(n);
  }
  ::closedir(d);
  // readdir order is unspecified; sorting makes Newest visit groups in name order, which also
  // orders its log lines.
  std::sort(entries.begin(), entries.end());
  return {std::move(entries), Error()};
}

}  // namespace

namespace {
// Relaxed ordering is enough because the counter is only a total and guards no other data.
std::atomic<int64_t> recordReads{0};
}  // namespace

namespace internal {
int64_t RecordReadsForTesting() { return recordReads.load(); }
}  // namespace internal

Result<Message> Read(const std::string& path) {
  int open_errno = 0;
  // For callers that do not need to tell open failures from decode failures; the errno is dropped.
  return Read(path, &open_errno);
}

Result<Message> Read(const std::string& path, int* open_errno) {
  recordReads.fetch_add(1, std::memory_order_relaxed);
  // Decoded from the file as it is read, up to the end of the record: a
  // large file under a message's name costs no more than its first record.
  storage::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  *open_errno = fd ? 0 : errno;
  if (!fd) return {Message(), PathError("open", path, *open_errno)};
  return gob::DecodeMessageFd(fd.get(), /*read_ahead=*/true, kMaxRecordBytes);  // the file is closed after it
}

void Reads(Queue& queue, const std::string& user, const std::string& group, const std::string& genres,
           const std::string& from, const std::string& to, bool ascending, SeenSet& seen, int limit) {
  MessageNames names;
  std::string dir;
  // An empty to stands for "a", above every name made of digits.
  if (!ListConversation(group, &names, from, to.empty() ? std::string_view("a") : to, &dir)) return;
  names.Order(ascending);
  std::string path = dir;
  std::string_view name;
  while (names.Next(&name)) {
    // A name is added before any check, so rejected, unreadable and receipt names stay seen and
    // later pages with the same set skip them.
    if (!seen.emplace(name).second) continue;
    // The path buffer is cut back to the directory and reused for each name.
    path.resize(dir.size());
    path += name;
    auto [m, err] = Read(path);
    if (err) continue;
    if (m.Genre == "read") {
      if (::unlink(path.c_str()) != 0) {
        logger::Warn("Remove read message %s%s err %v", dir, name, PathError("remove", path, errno));
      }
      continue;
    }
    if (m.BodyPart(user) == nullptr && m.Genre != "real" && m.Genre != "robot") continue;
    // This is a substring test, so genres "textimage" admits both "text" and "image", and an empty
    // genre matches any filter.
    if (!genres.empty() && genres.find(m.Genre) == std::string::npos) continue;
    queue.Enqueue(std::move(m));
    if (limit <= 1) return;  // compared before counting down, so no limit can overflow
    --limit;
  }
}

std::optional<Message> newestOf(const std::string& group) {
  MessageNames names;
  std::string dir;
  if (!ListConversation(group, &names, {}, {}, &dir)) return std::nullopt;
  // Newest first, so the first qualifying record is returned and older files are never read.
  names.Order(false);
  std::string_view name;
  while (names.Next(&name)) {
    auto [m, err] = Read(dir + std::string(name));
    if (!err && WeightAtLeast(m.Genre, 2)) return std::move(m);
  }
  return std::nullopt;
}

Heads Newest(const Groups& groups) {
  std::string root = WaitRoot();
  Heads out;
  auto [entries, err] = SortedEntries(root);
  if (err || entries.empty()) {
    logger::Warn("testtest:11:%v", err);
    return out;
  }
  MessageNames names;
  for (const std::string& g : entries) {
    if (groups.find(g) == groups.end()) {
      logger::Warn("testtest:12:%s", g);
      continue;
    }
    std::string dir = root + g + "/";
    // A group whose listing fails is skipped, with neither a name nor a head.
    if (Error list_err = names.List(dir)) {
      logger::Warn("testtest:13:%s:%v", dir, list_err);
      continue;
    }
    logger::Warn("testtest:14:%s:%d", g, out.heads.size());
    names.Order(false);
    std::string_view name;
    bool first = true;
    while (names.Next(&name)) {
      // The first name in descending order is the greatest one, recorded whether or not its file
      // reads or qualifies, so a hide or unreadable file can still supply the name.
      if (first) {
        out.names.try_emplace(g, name);
        first = false;
      }
      auto [m, read_err] = Read(dir + std::string(name));
      // Weight 1 is enough here, unlike newestOf's 2, so a delete can be a head.
      if (!read_err && WeightAtLeast(m.Genre, 1)) {
        out.heads.push_back(std::move(m));
        break;
      }
    }
    logger::Warn("testtest:15:%s:%d", g, out.heads.size());
  }
  // stable_sort keeps equal times in group name order, the order the loop visited them.
  std::stable_sort(out.heads.begin(), out.heads.end(),
                   [](const Message& a, const Message& b) { return a.Time > b.Time; });
  return out;
}

}  // namespace message
