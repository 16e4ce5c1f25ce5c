// Writing a message into the store under its genre rules.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "common/logger/logger.h"
#include "common/message/id_index.h"
#include "common/message/names.h"
#include "common/message/read_times.h"
#include "common/message/store.h"
#include "common/message/store_internal.h"
#include "common/message/store_read.h"
#include "common/no_destructor.h"
#include "common/storage/atomic_file.h"
#include "common/storage/file_util.h"
#include "common/storage/path_check.h"
#include "common/storage/storage.h"
#include "common/storage/unique_fd.h"

namespace message {

namespace {

// Makes path hold exactly one packet: the given bytes, or m packed anew
// when there are none. The old content stays when this fails.
Error writeFile(std::string_view packet, const Message& m, const std::string& path) {
  std::string packed;
  if (packet.empty()) {
    auto [bytes, err] = Pack(m);
    if (err) return err;
    packed = std::move(bytes);
    packet = packed;
  }
  // Reading refuses longer records, so none is written.
  if (packet.size() > kMaxRecordBytes) return Error::New("message too large");
  return storage::ReplaceFile(path, packet);
}

// Copies src + suffix to dst + suffix unless a file has that name: a
// forwarded copy never takes the place of another message's attachment,
// thumbnail or piece. Failures, a missing source included, are ignored.
void copyFile(const std::string& dst, const std::string& src, const std::string& suffix) {
  (void)storage::CopyNew(dst + suffix, src + suffix);
}

// Removes the messages of dir named up to name that remove selects, with
// their attachments and thumbnails.
void PurgeIf(internal::HeldIndex& index, const std::string& dir, const std::string& name,
             const std::function<bool(const Message&)>& remove) {
  MessageNames names;
  // Up to and including name: below name followed by the smallest byte.
  if (names.List(dir, {}, name + std::string(1, '\0'))) return;
  names.Order(true);
  std::string_view entry;
  while (names.Next(&entry)) {
    std::string path = dir + std::string(entry);
    auto [old, err] = Read(path);
    if (err) continue;
    if (!remove(old)) continue;
    if (::unlink(path.c_str()) == 0) index.Removed(entry, old.ID);
    // An identifier the store could not hold (one an older version stored)
    // names no attachment; one that another message still holds (another
    // sender's, which this purge keeps) names that message's.
    if (!CheckId(old.ID) && !index.AnyUnder(old.ID)) {
      ::unlink((dir + old.ID).c_str());
      ::unlink((dir + old.ID + ".thumbnail").c_str());
    }
  }
}

// Removes the messages of dir named up to name; with sender_only, only
// those of m's sender.
void Purge(internal::HeldIndex& index, const std::string& dir, const std::string& name, const Message& m,
           bool sender_only) {
  PurgeIf(index, dir, name, [&](const Message& old) { return !sender_only || old.Sender == m.Sender; });
}

}  // namespace

namespace {

// Longest name of one directory entry (the file systems' common limit).
constexpr size_t kMaxEntryName = NAME_MAX;
// Longest message id: the names the store derives from it must fit as well,
// the longest being its thumbnail's download pieces ("<id>.thumbnail.<k>").
constexpr size_t kMaxIdLength = kMaxEntryName - sizeof(".thumbnail") - 20;

// Whether group can name a conversation directory: one path component
// within the length limit that is not a file of the message root.
bool StorableGroup(const std::string& group) {
  return storage::SafeComponent(group) && group.size() <= kMaxEntryName && group != "reads" &&
         !storage::IsTempName(group);
}

// Whether text is one of the suffixes the store and the engine put after an
// id and a ".": its thumbnail, a piece number (as a join reads one: an
// optional sign, then digits), a download's or a join's unfinished file.
bool DerivedSuffix(std::string_view text) {
  if (text == "thumbnail" || text == "downloading" || text == "joining") return true;
  if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether id reads as a name made from another id: some part of it after a
// "." is a derived suffix. Such an id would take, or make another id's
// files take, names that belong to that other id (its thumbnail, its
// pieces, its partial downloads); any other id's names never meet another's.
bool SpellsDerivedName(std::string_view id) {
  for (size_t dot = id.find('.'); dot != std::string_view::npos;) {
    const size_t next = id.find('.', dot + 1);
    const size_t end = next == std::string_view::npos ? id.size() : next;
    if (DerivedSuffix(id.substr(dot + 1, end - dot - 1))) return true;
    dot = next;
  }
  return false;
}

// Whether id can be stored and acknowledged: one safe file name (the path
// rule: not empty, no "/", NUL or other control character, not "." or "..",
// no temporary name), without "," (which joins the "got" list), not of the
// form of a message file name (an "erase" would take that message's file for
// the id's attachment), not of the form of a name made from another id, and
// short enough for the names made from it.
bool StorableId(const std::string& id) {
  return storage::SafeComponent(id) && id.size() != kNameLength && id.find(',') == std::string::npos &&
         id.size() <= kMaxIdLength && !SpellsDerivedName(id);
}

}  // namespace

Error CheckId(const std::string& id) {
  return StorableId(id) ? Error() : Error::New("unsafe message id");
}

Error CheckGroup(const std::string& group) {
  return StorableGroup(group) ? Error() : Error::New("unsafe group");
}

Error CheckPaths(const Message& m) {
  if (Error err = CheckGroup(m.Group)) return err;
  // A receipt only raises a read time: none of its texts names a file, and
  // its id, which is never acknowledged by name, needs only the path rule.
  if (m.Genre == "read") {
    const bool safe = storage::SafeComponent(m.ID) && m.ID.size() <= kMaxIdLength;
    return safe ? Error() : Error::New("unsafe message id");
  }
  if (Error err = CheckId(m.ID)) return err;
  if (const std::string* prev = m.BodyPart("prev"); prev && !prev->empty()) {
    if (Error err = storage::CheckComponent("prev name", *prev)) return err;
  }
  if (m.BodyPart("file") != nullptr) {
    if (Error err = storage::CheckRelativeFile("file path", *m.BodyPart("file"))) return err;
  }
  return Error();
}

namespace {

// Held by every write of the store for all of its steps, and by Update
// from its read to its write, so that no write comes between them.
struct WriteLock {
  std::mutex mu;
  std::atomic<int> waiters{0};  // callers blocked on mu (tests)
};

WriteLock& writeLockState() {
  static NoDestructor<WriteLock> lock;
  return *lock;
}

// Takes the write lock, counted while it waits.
std::unique_lock<std::mutex> holdWriteLock() {
  WriteLock& w = writeLockState();
  w.waiters.fetch_add(1);
  std::unique_lock<std::mutex> hold(w.mu);
  w.waiters.fetch_sub(1);
  return hold;
}

Error WriteLocked(internal::HeldIndex& index, const std::string& dir, const std::string& name,
                  std::string_view packet, const Message& m);

// Whether writing m first removes earlier messages of its conversation.
bool purges(const Message& m) {
  return m.Genre == "erase" || m.Genre == "empty" || (m.Genre == "clear" && internal::OwnerTest(m.Sender));
}

}  // namespace

Error Write(std::string_view packet, const Message& m) {
  if (Error err = CheckPaths(m)) return err;
  auto [dir, dir_err] = internal::GroupDir(m.Group);
  if (dir_err) return dir_err;
  internal::HeldIndex index(dir);
  if (m.Genre == "read") {
    Error err = storage::MkdirAll(dir);
    index.Seal();
    if (err) return err;
    SetReadTime(m.Group, m.Sender, m.Time);
    return Error();
  }
  // A purge asks the index who else holds each id: it is built first,
  // holding this conversation alone (one that cannot be keeps the files).
  if (purges(m)) (void)index.Build();
  Error err;
  {
    auto lock = holdWriteLock();
    err = WriteLocked(index, dir, std::to_string(m.Time), packet, m);
  }
  index.Seal();
  return err;
}

Error Update(const std::string& group, const std::string& name, const std::function<void(Message&)>& change) {
  if (Error err = storage::CheckComponent("name", name)) return err;
  // Only a message is rewritten, under its name's time (its digits).
  int64_t time = 0;
  if (!IsMessageName(name) || std::from_chars(name.data(), name.data() + name.size(), time).ec != std::errc()) {
    return Error::New("unsafe name");
  }
  auto [dir, dir_err] = internal::GroupDir(group);
  if (dir_err) return dir_err;
  internal::HeldIndex index(dir);
  Error err;
  {
    auto lock = holdWriteLock();
    auto [m, read_err] = Read(dir + name);
    if (read_err) return read_err;
    // Written back under the name it was read from, with the time of that
    // name: a move killed before its rewrite left the earlier time packed.
    m.Time = time;
    change(m);
    err = CheckPaths(m);
    if (!err) err = WriteLocked(index, dir, name, "", m);
  }
  index.Seal();
  return err;
}

Error CheckIdOwner(const Message& m) {
  auto [dir, err] = internal::GroupDir(m.Group);
  if (err || !StorableId(m.ID)) return Error();  // the write refuses it
  const Error unknown = Error::New(kOwnerUnknown);
  const Error unsafe = Error::New("unsafe message id");
  struct stat st;
  // The message's own file is named by its time: a stored message there
  // of another id or sender would be replaced by it.
  if (const std::string name = std::to_string(m.Time); m.Genre != "read" && IsMessageName(name)) {
    const std::string path = dir + name;
    if (::lstat(path.c_str(), &st) == 0) {
      int open_errno = 0;
      auto [old, read_err] = Read(path, &open_errno);
      if (read_err && open_errno != 0 && open_errno != ENOENT) return unknown;
      if (!read_err && (old.ID != m.ID || old.Sender != m.Sender)) return unsafe;
      if (read_err && open_errno == 0) return unsafe;
    } else if (errno != ENOENT) {
      return unknown;
    }
  }
  bool names_file = m.BodyPart("file") != nullptr;
  for (const std::string& name : {m.ID, m.ID + ".thumbnail"}) {
    if (names_file) break;
    if (::lstat((dir + name).c_str(), &st) == 0) {
      names_file = true;
    } else if (errno != ENOENT) {
      return unknown;
    }
  }
  if (!names_file) return Error();
  internal::HeldIndex index(dir);
  auto [names, index_err] = index.NamesOf(m.ID);
  if (index_err) return unknown;
  // Every message under the id must be the sender's: another sender's, or
  // one that holds no readable record, leaves the id's files to someone else.
  for (const std::string& name : names) {
    int open_errno = 0;
    auto [old, read_err] = Read(dir + name, &open_errno);
    if (read_err) {
      if (open_errno == ENOENT) continue;  // gone since
      if (open_errno != 0) return unknown;
      return unsafe;
    }
    if (old.ID == m.ID && old.Sender != m.Sender) return unsafe;
  }
  return Error();
}

Error Remove(const std::string& group, const std::string& name) {
  if (!IsMessageName(name)) return Error::New("unsafe name");
  auto [dir, dir_err] = internal::GroupDir(group);
  if (dir_err) return dir_err;
  const std::string path = dir + name;
  internal::HeldIndex index(dir);
  Error err;
  {
    auto lock = holdWriteLock();
    auto [old, read_err] = Read(path);  // the id the index lets go of
    if (::remove(path.c_str()) != 0) {
      err = PathError("remove", path, errno);
    } else {
      index.Removed(name, read_err ? std::string() : old.ID);
    }
  }
  index.Seal();
  return err;
}

void EmptyUntil(const std::string& group, int64_t time, const std::function<bool(const Message&)>& keep) {
  auto [dir, err] = internal::GroupDir(group);
  const std::string name = std::to_string(time);
  // Every message is named by a time of kNameLength digits: none lies at or
  // before a shorter (an earlier) one.
  if (!err && name.size() == kNameLength) {
    internal::HeldIndex index(dir);
    (void)index.Build();
    auto lock = holdWriteLock();
    PurgeIf(index, dir, name, [&](const Message& old) { return !keep(old); });
    MessageNames left;
    std::string_view any;
    bool none = false;
    if (!left.List(dir)) {
      left.Order(true);
      none = !left.Next(&any);
    }
    if (none) {
      std::error_code ec;
      std::filesystem::remove_all(dir.substr(0, dir.size() - 1), ec);  // not through a link
      if (ec) err = PathError("unlinkat", dir, ec.value());
      index.Forget();
    } else {
      index.Seal();
    }
  }
  logger::Info("empty %s%v until %s %v", Root(), group, name, err);
}

namespace {
// Set by tests only, before the moves it watches.
std::function<void()>& moveHook() {
  static NoDestructor<std::function<void()>> hook;
  return *hook;
}
}  // namespace

Result<Message> Move(const std::string& group, const std::string& name, int64_t time) {
  if (Error err = storage::CheckComponent("name", name)) return {Message(), err};
  auto [dir, dir_err] = internal::GroupDir(group);
  if (dir_err) return {Message(), dir_err};
  internal::HeldIndex index(dir);
  Message m;
  {
    auto lock = holdWriteLock();
    const std::string path = dir + name;
    auto [read, err] = Read(path);
    if (err) return {Message(), err};
    m = std::move(read);
    m.Time = time;
    const std::string moved_name = std::to_string(time);
    const std::string moved = dir + moved_name;
    // A record under an id the store could not hold is moved unindexed; it
    // names no file.
    const bool indexed = StorableId(m.ID);
    if (indexed) {
      if (Error log_err = index.WillWrite(moved_name, m.ID)) return {Message(), log_err};
    }
    // Renamed first, in one step, then rewritten in place: a process killed
    // between leaves the one copy under the new name with the old time
    // packed in it, never a second copy under the old name.
    if (::rename(path.c_str(), moved.c_str()) != 0) {
      Error rename_err = PathError("rename", path, errno);
      if (indexed) index.Wrote(moved_name, m.ID, false);
      return {Message(), rename_err};
    }
    if (indexed) index.Wrote(moved_name, m.ID, true);
    if (moved_name != name) index.Removed(name, m.ID);
    if (const auto& hook = moveHook(); hook) hook();
    if (Error werr = writeFile({}, m, moved)) logger::Warn("move %s err %v", moved, werr);
  }
  index.Seal();
  return {std::move(m), Error()};
}

namespace {

// Writes m, whose paths were checked, into dir as the message name under
// the write lock and index, logging every message it writes or removes.
Error WriteLocked(internal::HeldIndex& index, const std::string& dir, const std::string& name,
                  std::string_view packet, const Message& m) {
  if (Error err = storage::MkdirAll(dir)) return err;
  if (purges(m)) {
    Purge(index, dir, name, m, m.Genre == "erase");
  }

  if (const std::string* prev = m.BodyPart("prev"); prev && !prev->empty()) {
    std::string prev_path = dir + *prev;
    auto [old, err] = Read(prev_path);
    if (!err) {
      if (m.Genre == "real") {
        // A call signal replaces only an earlier signal of its own sender.
        if (old.Genre == "real" && old.Sender == m.Sender) {
          if (::unlink(prev_path.c_str()) != 0) {
            logger::Warn("remove prev real %s err %v", prev_path, PathError("remove", prev_path, errno));
          } else {
            index.Removed(*prev, old.ID);
          }
        }
      } else if (m.Genre == "delete") {
        if (old.Sender != m.Sender && old.Genre != "real") return Error::New(kNotMessageOwner);
        old.body()["delete"] = name;
        if (Error werr = writeFile({}, old, prev_path)) return werr;
      } else if (m.Genre == "hide") {
        if (internal::OwnerTest(m.Sender)) {
          if (::unlink(prev_path.c_str()) != 0) return PathError("remove", prev_path, errno);
          index.Removed(*prev, old.ID);
        }
      }
    }
  }

  if (const std::string* file = m.BodyPart("file")) {
    std::string src = Root() + *file;
    std::string dst = dir + m.ID;
    copyFile(dst, src, "");
    copyFile(dst, src, ".thumbnail");
  }

  // Logged before the file exists: a kill between leaves a line that names
  // nothing, never a message the index does not know.
  if (Error err = index.WillWrite(name, m.ID)) return err;
  Error err = writeFile(packet, m, dir + name);
  index.Wrote(name, m.ID, !err);
  return err;
}

}  // namespace

namespace internal {
int WriteWaitersForTesting() { return writeLockState().waiters.load(); }
void SetMoveHookForTesting(std::function<void()> hook) { moveHook() = std::move(hook); }
}  // namespace internal

}  // namespace message
