#include "sdk/attach/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "common/crypto/sha256.h"
#include "common/logger/logger.h"
#include "common/message/store.h"
#include "common/no_destructor.h"
#include "common/storage/file_util.h"
#include "common/storage/path_check.h"
#include "common/storage/unique_fd.h"
#include "sdk/attach/pieces.h"
#include "sdk/clock.h"
#include "sdk/result.h"
#include "sdk/session_values.h"
#include "sdk/task.h"
#include "sdk/work_session.h"
#include "sdk/turns.h"
#include "sdk/transport/serve.h"

namespace sdk {

namespace {

constexpr int kAttempts = 8;
// The piece loop ends when the server has no sum for the next piece; this
// bounds it against a server that answers every "sum" (256 GiB).
constexpr int64_t kMaxPieces = 1048576;
constexpr char kPartial[] = ".downloading";

// A decimal signed 64-bit number with an optional sign and an optional
// fraction of zeros ("1000.0" is 1000); anything else 0.
int64_t ParseSize(const std::string& text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return 0;
  }
  if (size_t dot = digits.find('.'); dot != std::string_view::npos) {
    std::string_view fraction = digits.substr(dot + 1);
    if (fraction.empty() || fraction.find_first_not_of('0') != std::string_view::npos) return 0;
    digits = digits.substr(0, dot);
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

// The store files under transfer within the process: a second transfer of
// the same file waits its turn as a step, then finds it present. Without it
// both would write the same partial file (or join into the same file) at
// once, and one could truncate or remove what the other had verified.
Turns& transfers() {
  static NoDestructor<Turns> table;
  return *table;
}

std::string TransferKey(std::string_view kind, const std::string& group, const std::string& name) {
  return std::string(kind) + '\n' + group + '\n' + name;
}

// A name of the message form would put downloaded bytes in a message's place.
bool Safe(const std::string& group, const std::string& name) {
  return storage::SafeComponent(group) && storage::SafeComponent(name) && !message::IsMessageName(name);
}

// Takes a reply into the partial file, summing it as it comes, and refuses
// it as soon as it would grow beyond the limit.
class PartialWriter final : public io::Writer {
 public:
  PartialWriter(int fd, int64_t limit) : out_(fd), left_(limit) {}
  Error Write(std::string_view data) override {
    if (static_cast<uint64_t>(data.size()) > static_cast<uint64_t>(left_)) {
      over_ = true;
      return Error::New("download over its size");
    }
    left_ -= static_cast<int64_t>(data.size());
    sum_.Update(data);
    return out_.Write(data);
  }
  bool over() const { return over_; }
  std::string Sum() { return sum_.Sum(); }

 private:
  FdWriter out_;
  int64_t left_;
  bool over_ = false;
  crypto::Sha256Stream sum_;
};

// How one attempt ended.
enum class Attempted {
  kVerified,  // fetched, verified and renamed to its name
  kFailed,    // worth another attempt
  kOverSize,  // the server answered more than limit bytes: another attempt
              // would only fetch as much again
};

// One attempt: fetch at most limit bytes into the partial file, check its
// sum, rename it. A failed attempt removes the partial file.
Attempted Attempt(const std::string& group, const std::string& name, const std::string& remote, int64_t limit) {
  const std::string partial = name + kPartial;
  std::string dir;
  storage::UniqueFd fd;
  {
    // The partial file is in the root of the download's session, or none.
    SessionHold held;
    if (!held) return Attempted::kFailed;
    dir = message::Root() + group + "/";
    auto opened = message::File(group, partial);
    if (opened.err) return Attempted::kFailed;
    fd = std::move(opened.value);
  }
  auto fail = [&](Attempted how = Attempted::kFailed) {
    fd.reset();
    (void)::unlink((dir + partial).c_str());
    return how;
  };
  // Only a partial file that a killed process left holds bytes.
  if (storage::EmptyIfHeld(fd.get(), dir + partial)) return fail();
  PartialWriter out(fd.get(), limit);
  // A failed request leaves what it wrote; the sum decides.
  (void)serve("download", {{"token", sessionToken()}, {"group", group}, {"name", name}}, out);
  if (out.over()) return fail(Attempted::kOverSize);
  if (out.Sum() != remote) return fail();
  if (fd.reset() != 0) return fail();
  SessionHold held;  // a session that ended meanwhile gets no file
  if (!held || std::rename((dir + partial).c_str(), (dir + name).c_str()) != 0) return fail();
  return Attempted::kVerified;
}

// How a file that is present counts.
enum class Present {
  kDone,      // fetched already, without asking the server
  kIfItsSum,  // fetched only when it holds what the server sums: a
              // numbered file is a piece of this download only when it
              // holds the bytes of that piece
};

// Whether the store file name of group holds at most limit bytes whose sum
// is remote.
bool HoldsSum(const std::string& group, const std::string& name, const std::string& remote, int64_t limit) {
  storage::UniqueFd fd(::open((message::Root() + group + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) return false;
  FdReader in(fd.get());
  auto [local, err] = crypto::Sha256Reader(in);
  return !err && local == remote;
}

// One file fetched and verified, as steps: an attempt per step, the pause
// after a failed attempt between steps. At most limit bytes; stopped (may
// be empty) ends it before its next attempt.
class FileFetch final : public SteppedTask {
 public:
  FileFetch(std::string group, std::string name, int64_t limit = std::numeric_limits<int64_t>::max(),
            std::function<bool()> stopped = nullptr, Present present = Present::kDone)
      : group_(std::move(group)),
        name_(std::move(name)),
        limit_(limit),
        stopped_(std::move(stopped)),
        present_(present) {}

  std::optional<Wait> Step() override {
    if (!started_) {
      started_ = true;
      if (!Safe(group_, name_)) {
        logger::Warn("download file: unsafe name");
        return End(kAttemptsFailed);
      }
      turn_.emplace(transfers(), TransferKey("file", group_, name_));
      return turn_->Ask();
    }
    if (!inTurn_) {  // the first step that holds the file
      inTurn_ = true;
      if (present_ == Present::kDone && message::Exists(group_, name_)) return End(kFetched);
      remote_ = sum(group_, name_);
      if (remote_.empty()) return End(kNotOnServer);
      if (present_ == Present::kDone ? message::Exists(group_, name_) : HoldsSum(group_, name_, remote_, limit_)) {
        return End(kFetched);
      }
    }
    if (Stopped()) return End(kAttemptsFailed);
    if (attempt_ == kAttempts) {  // the pause after the last attempt has passed
      logger::Warn("download %s %s failed after %d attempts", group_, name_, kAttempts);
      return End(kAttemptsFailed);
    }
    switch (Attempt(group_, name_, remote_, limit_)) {
      case Attempted::kVerified:
        return End(kFetched);
      case Attempted::kOverSize:
        logger::Warn("download %s %s over %d bytes", group_, name_, limit_);
        return End(kAttemptsFailed);
      case Attempted::kFailed:
        break;
    }
    return std::chrono::seconds(int64_t{1} << attempt_++);
  }
  bool Stopped() const override { return stopped_ && stopped_(); }
  void Abandon(std::string_view) override { End(kAttemptsFailed); }
  // What the steps ended with.
  int outcome() const { return outcome_; }

 private:
  std::nullopt_t End(int outcome) {
    outcome_ = outcome;
    turn_.reset();
    return std::nullopt;
  }

  const std::string group_, name_;
  const int64_t limit_;
  const std::function<bool()> stopped_;
  const Present present_;
  bool started_ = false;
  bool inTurn_ = false;
  std::optional<Turn> turn_;
  std::string remote_;
  int attempt_ = 0;
  int outcome_ = kAttemptsFailed;
};

// download as steps: the pieces while the server has them, or the whole
// file, then the join. done gets whether the attachment is present.
class DownloadRun final : public SteppedTask {
 public:
  DownloadRun(std::string group, std::string name, std::string size, std::function<void(bool)> done)
      : group_(std::move(group)), name_(std::move(name)), size_(std::move(size)), done_(std::move(done)) {}

  std::optional<Wait> Step() override {
    if (!started_) {
      started_ = true;
      if (!Safe(group_, name_)) return End(false);
      uncancel(group_, name_);  // only a cancel given during this download, or while it waits, stops it
      turn_.emplace(transfers(), TransferKey("join", group_, name_));
      return turn_->Ask();
    }
    if (!inTurn_) {  // the first step that holds the attachment
      inTurn_ = true;
      if (message::Exists(group_, name_)) {
        setProgress(group_, name_, 100, 100);
        return End(true);
      }
      if (canceled(group_, name_)) return End(false);
      bytes_ = std::max<int64_t>(ParseSize(size_), 0);
      pieces_ = bytes_ / kPieceSize;
      total_ = pieces_ + 1;
    }
    for (;;) {
      if (!file_) {
        auto stopped = [this] { return Stopped(); };
        if (whole_) {  // of the attachment's size at most, when it was given
          file_.emplace(group_, name_, bytes_ > 0 ? bytes_ : static_cast<int64_t>(kMaxReplyBytes), stopped);
        } else {
          if (canceled(group_, name_)) return End(false);  // the pieces fetched so far stay
          if (next_ == kMaxPieces) {
            logger::Warn("download %s %s stopped at %d pieces", group_, name_, next_);
            return End(false);
          }
          file_.emplace(group_, pieceName(name_, next_), kPieceSize, stopped, Present::kIfItsSum);
        }
      }
      if (auto pause = file_->Step()) return pause;
      const int c = file_->outcome();
      file_.reset();
      if (whole_) {
        if (c != kFetched) return End(false);
        setProgress(group_, name_, total_, total_);
        return End(true);
      }
      if (c == kNotOnServer) {
        if (next_ > 0) return End(Join());
        whole_ = true;  // no pieces: the file was uploaded whole
        continue;
      }
      if (c == kFetched) {
        setProgress(group_, name_, total_, std::min(next_, pieces_));
      } else {
        pieceFailed_ = true;
      }
      next_++;
    }
  }
  bool Stopped() const override { return canceled(group_, name_); }
  // The next attempt cannot be started: the download ends failed.
  void Abandon(std::string_view) override { End(false); }

 private:
  bool Join() {
    if (pieceFailed_) {
      setProgress(group_, name_, total_, total_);
      return false;
    }
    SessionHold held;  // a session that ended meanwhile gets no file
    if (!held) return false;
    auto [joined, err] = message::Join(group_, name_, next_, true);
    setProgress(group_, name_, total_, total_);
    if (err) {
      logger::Warn("download %s %s join err %v", group_, name_, err);
      // A partly joined file must not count as present; the pieces stay.
      (void)std::remove((message::Root() + group_ + "/" + name_).c_str());
      return false;
    }
    return true;
  }
  std::nullopt_t End(bool present) {
    turn_.reset();
    done_(present);
    return std::nullopt;
  }

  const std::string group_, name_, size_;
  std::function<void(bool)> done_;
  bool started_ = false;
  bool inTurn_ = false;
  std::optional<Turn> turn_;
  int64_t bytes_ = 0;
  int64_t pieces_ = 0;
  int64_t total_ = 0;
  int64_t next_ = 0;
  bool whole_ = false;
  bool pieceFailed_ = false;
  std::optional<FileFetch> file_;
};

// A FileFetch that hands its outcome on when it ends.
class FileFetchThen final : public SteppedTask {
 public:
  FileFetchThen(std::string group, std::string name, int64_t limit, std::function<bool()> stopped,
                std::function<void(int)> done)
      : fetch_(std::move(group), std::move(name), limit, std::move(stopped)), done_(std::move(done)) {}

  std::optional<Wait> Step() override {
    auto wait = fetch_.Step();
    if (!wait) done_(fetch_.outcome());
    return wait;
  }
  bool Stopped() const override { return fetch_.Stopped(); }
  void Abandon(std::string_view why) override {
    fetch_.Abandon(why);
    done_(fetch_.outcome());
  }

 private:
  FileFetch fetch_;
  std::function<void(int)> done_;
};

}  // namespace

std::unique_ptr<SteppedTask> downloadFileSteps(const std::string& group, const std::string& name, int64_t limit,
                                               std::function<bool()> stopped, std::function<void(int)> done) {
  return std::make_unique<FileFetchThen>(group, name, limit, std::move(stopped), std::move(done));
}

int downloadFile(const std::string& group, const std::string& name) {
  FileFetch fetch(group, name);
  runStepsHere(fetch);
  return fetch.outcome();
}

bool download(const std::string& group, const std::string& name, const std::string& size) {
  bool present = false;
  DownloadRun run(group, name, size, [&](bool ok) { present = ok; });
  runStepsHere(run);
  return present;
}

std::string Download(const std::string& group, const std::string& name, const std::string& size) {
  std::string id = newTaskId();
  runSteps(std::make_shared<DownloadRun>(group, name, size, [id](bool present) {
    async(id, present ? std::string(R"({"code":0})") : failure(kDownloadFailure, ""));
  }));
  return id;
}

std::string Preview(const std::string& group, const std::string& name, const std::string& key) {
  return startTask([=] {
    return serveString("preview", {{"token", sessionToken()}, {"group", group}, {"name", name}, {"key", key}});
  });
}

}  // namespace sdk
