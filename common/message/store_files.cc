// The store's file operations for attachment transfers and the removal of a
// whole conversation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/logger/logger.h"
#include "common/message/store.h"
#include "common/message/id_index.h"
#include "common/message/store_internal.h"
#include "common/storage/file_util.h"
#include "common/storage/path_check.h"

namespace message {

namespace {

// Suffix of the file a join is written to before it takes the file's name.
constexpr char kJoining[] = ".joining";

// Reads a piece number as an optional sign followed by decimal digits that
// fit a signed 64-bit integer.
bool ParsePieceNumber(std::string_view text, int64_t* out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return true;
}

// Appends the whole content of the file at path to fd.
Error AppendFile(int fd, const std::string& target, const std::string& path) {
  storage::UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return PathError("open", path, errno);
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", path, errno);
    }
    if (n == 0) return Error();
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return PathError("write", target, errno);
      }
      done += w;
    }
  }
}

}  // namespace

namespace {

// Opens (creating it when missing) file name of conversation directory dir.
Result<storage::UniqueFd> openFile(const std::string& dir, const std::string& name) {
  if (Error e = storage::CheckComponent("file name", name)) return {storage::UniqueFd(), e};
  // Never a message's name: messages are written under the index alone.
  if (IsMessageName(name)) return {storage::UniqueFd(), Error::New("unsafe file name")};
  if (Error e = storage::MkdirAll(dir)) return {storage::UniqueFd(), e};
  std::string path = dir + name;
  storage::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0777));
  if (!fd) return {storage::UniqueFd(), PathError("open", path, errno)};
  return {std::move(fd), Error()};
}

}  // namespace

Result<storage::UniqueFd> File(const std::string& group, const std::string& name) {
  auto [dir, err] = internal::GroupDir(group);
  if (err) return {storage::UniqueFd(), err};
  return openFile(dir, name);
}

bool Exists(const std::string& group, const std::string& name) {
  auto [dir, err] = internal::GroupDir(group);
  if (err || !storage::SafeComponent(name)) return false;
  struct stat st;
  return ::stat((dir + name).c_str(), &st) == 0 && st.st_size > 0;
}

Result<bool> Merge(const std::string& group, const std::string& name, bool remove) {
  auto [dir, err] = internal::GroupDir(group);
  if (err) return {false, err};
  if (Error e = storage::CheckComponent("file name", name)) return {false, e};

  std::error_code ec;
  std::vector<int64_t> pieces;
  int64_t max = 0;
  std::string prefix = name + ".";
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return {false, PathError("open", dir, ec.value())};
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string entry = it->path().filename().string();
    int64_t k;
    if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) continue;
    if (!ParsePieceNumber(std::string_view(entry).substr(prefix.size()), &k)) continue;
    pieces.push_back(k);
    max = std::max(max, k);
  }
  if (ec) return {false, PathError("readdirent", dir, ec.value())};
  // Pieces 0 to max must all be there; max + 1 wraps like the count type.
  int64_t want = static_cast<int64_t>(static_cast<uint64_t>(max) + 1);
  if (static_cast<int64_t>(pieces.size()) != want) {
    return {false, Error::New(logger::Format("illegal sub file count %d!=%d", pieces.size(), want))};
  }
  return Join(group, name, want, remove);
}

Result<bool> Join(const std::string& group, const std::string& name, int64_t count, bool remove) {
  auto [dir, err] = internal::GroupDir(group);
  if (err) return {false, err};
  if (Error e = storage::CheckComponent("file name", name)) return {false, e};
  const std::string prefix = dir + name + ".";

  // Joined aside and renamed into place, so that name never holds a part of
  // the join (a failure or a kill midway) nor bytes of an earlier file.
  const std::string joining = name + kJoining;
  if (IsMessageName(name)) return {false, Error::New("unsafe file name")};
  auto opened = openFile(dir, joining);
  if (opened.err) return {false, opened.err};
  auto& target = opened.value;
  std::string target_path = dir + joining;
  auto fail = [&target, &target_path](Error e) {
    target.reset();
    ::unlink(target_path.c_str());
    return Result<bool>{false, std::move(e)};
  };
  // Only a file left by a killed join holds bytes.
  if (Error e = storage::EmptyIfHeld(target.get(), target_path)) return fail(e);
  for (int64_t k = 0; k < count; k++) {
    if (Error e = AppendFile(target.get(), target_path, prefix + std::to_string(k))) return fail(e);
  }
  if (target.reset() != 0) return fail(PathError("close", target_path, errno));
  if (std::rename(target_path.c_str(), (dir + name).c_str()) != 0) {
    return fail(PathError("rename", dir + name, errno));
  }
  if (remove) {
    for (int64_t k = 0; k < count; k++) ::unlink((prefix + std::to_string(k)).c_str());
  }
  return {true, Error()};
}

void Empty(const std::string& group) {
  if (group.empty()) return;
  std::string root = Root();
  auto [dir, err] = internal::GroupDir(group);
  if (!err) {
    std::error_code ec;
    internal::HeldIndex index(dir);
    std::filesystem::remove_all(dir.substr(0, dir.size() - 1), ec);  // not through a link
    if (ec) err = PathError("unlinkat", dir, ec.value());
    index.Forget();
  }
  logger::Info("empty %s%v %v", root, group, err);
}

}  // namespace message
