#include "common/storage/atomic_file.h"

#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

// The fsyncs of the process while a test watches a path: what was synced,
// and what the path named at that moment.
struct Synced {
  bool directory;
  dev_t dev;
  ino_t ino;
  ino_t target;  // the inode at the watched path then, 0 when none
};

std::mutex gl_syncMu;
std::vector<Synced>* gl_syncs = nullptr;
std::string gl_syncTarget;

// Records every fsync while it lives, with the inode at target each time.
class SyncWatch {
 public:
  explicit SyncWatch(std::string target) {
    std::lock_guard lock(gl_syncMu);
    gl_syncTarget = std::move(target);
    gl_syncs = &syncs_;
  }
  ~SyncWatch() { Stop(); }
  const std::vector<Synced>& Stop() {
    std::lock_guard lock(gl_syncMu);
    gl_syncs = nullptr;
    return syncs_;
  }

 private:
  std::vector<Synced> syncs_;
};

}  // namespace

// Every fsync of this test program passes here, to be recorded while a
// SyncWatch lives.
extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  {
    std::lock_guard lock(gl_syncMu);
    struct stat st, target;
    if (gl_syncs != nullptr && ::fstat(fd, &st) == 0) {
      const bool named = ::lstat(gl_syncTarget.c_str(), &target) == 0;
      gl_syncs->push_back({S_ISDIR(st.st_mode), st.st_dev, st.st_ino, named ? target.st_ino : 0});
    }
  }
  return real(fd);
}

namespace {

using testing_support::FileSizeLimit;
using testing_support::ReadFileText;
using testing_support::TempDir;
using testing_support::WriteFileText;

size_t EntryCount(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(AtomicFileTest, ReplacesWholeContent) {
  TempDir dir;
  std::string path = dir.Sub("f");
  ASSERT_TRUE(storage::ReplaceFile(path, "a longer first content").ok());
  ASSERT_TRUE(storage::ReplaceFile(path, "short").ok());
  EXPECT_EQ(ReadFileText(path), "short");
  ASSERT_TRUE(storage::ReplaceFile(path, "").ok());
  EXPECT_EQ(ReadFileText(path), "");
  EXPECT_EQ(EntryCount(dir.path()), 1u);  // no temporary file left

  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0777u & ~mask);
}

TEST(AtomicFileTest, DocumentIsCreatedWithoutExecuteBitsAndKeepsAnExistingMode) {
  TempDir dir;
  std::string path = dir.Sub("result.json");
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st;
  ASSERT_TRUE(storage::ReplaceFile(path, "first", storage::FileMode::kDocument).ok());
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);

  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  ASSERT_TRUE(storage::ReplaceFile(path, "second", storage::FileMode::kDocument).ok());
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(ReadFileText(path), "second");
  EXPECT_EQ(EntryCount(dir.path()), 1u);
}

// A document is written into a directory of the user's: every other entry
// there stays, those with the names of temporaries too (another program's,
// a pipe, an unlocked one), and so does nothing of ours, whether the write
// succeeds or fails.
TEST(AtomicFileTest, DocumentLeavesEveryOtherEntryOfItsDirectory) {
  TempDir dir;
  const std::string names[] = {".tmp~1.2", ".tmp~" + std::to_string(::getpid()) + ".900", ".tmp~7.8"};
  WriteFileText(dir.Sub(names[0]), "x");
  WriteFileText(dir.Sub(names[1]), "x");
  ASSERT_EQ(::mkfifo(dir.Sub(names[2]).c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(dir.Sub("pipe").c_str(), 0600), 0);
  const size_t entries = EntryCount(dir.path());
  ASSERT_TRUE(storage::ReplaceFile(dir.Sub("result.json"), "{}", storage::FileMode::kDocument).ok());
  EXPECT_EQ(ReadFileText(dir.Sub("result.json")), "{}");
  EXPECT_TRUE(storage::ReplaceFile(dir.Sub("pipe"), "{}", storage::FileMode::kDocument));
  EXPECT_TRUE(storage::ReplaceFile(dir.Sub(std::string(NAME_MAX + 1, 'n')), "{}", storage::FileMode::kDocument));
  for (const std::string& name : names) EXPECT_TRUE(std::filesystem::exists(dir.Sub(name))) << name;
  EXPECT_EQ(EntryCount(dir.path()), entries + 1) << "an entry was removed or a temporary left";
}

// While a document is written nothing of it shows in its directory, so a
// writer killed on the way leaves nothing there; the finished file is all
// that appears.
TEST(AtomicFileTest, DocumentBeingWrittenShowsNothingInItsDirectory) {
  TempDir dir;
  const std::string path = dir.Sub("result.json");
  for (bool exists : {false, true}) {
    if (exists) WriteFileText(path, "old");
    storage::AtomicFile file(path, storage::FileMode::kDocument);
    ASSERT_TRUE(file.Open().ok());
    ASSERT_TRUE(file.Write("{}").ok());
    EXPECT_EQ(EntryCount(dir.path()), exists ? 1u : 0u) << "a temporary shows beside the document";
    ASSERT_TRUE(file.Commit().ok());
    EXPECT_EQ(EntryCount(dir.path()), 1u);
    EXPECT_EQ(ReadFileText(path), "{}");
  }
}

// A replaced document keeps its permission bits, but never set-uid or
// set-gid: the new content is not what they were given to.
TEST(AtomicFileTest, ReplacedDocumentDropsSetUidAndSetGid) {
  TempDir dir;
  const std::string path = dir.Sub("result.json");
  WriteFileText(path, "old");
  for (mode_t mode : {06755, 04750, 02705, 01644}) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_TRUE(storage::ReplaceFile(path, "new", storage::FileMode::kDocument).ok());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode & 01777) << std::oct << mode;
  }
}

// A document replaces only a regular file or nothing: whatever else stands at
// its path (a pipe, a link, a directory, a device) stays as it is.
TEST(AtomicFileTest, DocumentRefusesAPathThatIsNoRegularFile) {
  TempDir dir;
  const std::string target = dir.Sub("target");
  WriteFileText(target, "kept");
  struct Case {
    const char* name;
    std::function<int(const std::string&)> make;
    mode_t kind;
  };
  const Case cases[] = {
      {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600); }, S_IFIFO},
      {"link", [&](const std::string& p) { return ::symlink(target.c_str(), p.c_str()); }, S_IFLNK},
      {"dir", [](const std::string& p) { return ::mkdir(p.c_str(), 0700); }, S_IFDIR},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Sub(c.name);
    ASSERT_EQ(c.make(path), 0) << c.name;
    const size_t entries = EntryCount(dir.path());
    Error err = storage::ReplaceFile(path, "result", storage::FileMode::kDocument);
    EXPECT_TRUE(err) << c.name;
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & S_IFMT, c.kind) << c.name;
    EXPECT_EQ(EntryCount(dir.path()), entries) << c.name << ": a temporary file was left";
  }
  EXPECT_EQ(ReadFileText(target), "kept");
  if (::geteuid() == 0) {  // only root makes device nodes
    const std::string device = dir.Sub("null");
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    EXPECT_TRUE(storage::ReplaceFile(device, "result", storage::FileMode::kDocument));
    struct stat st;
    ASSERT_EQ(::lstat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

TEST(AtomicFileTest, WriteFailingHalfWayKeepsOldContent) {
  TempDir dir;
  std::string path = dir.Sub("f");
  WriteFileText(path, "old content");
  Error err;
  {
    FileSizeLimit limit(64);
    err = storage::ReplaceFile(path, std::string(1000, 'x'));
  }
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "write " + path + ": file too large");
  EXPECT_EQ(ReadFileText(path), "old content");
  EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(AtomicFileTest, FailedRenameRemovesTemporaryFile) {
  TempDir dir;
  std::string path = dir.Sub("d");
  std::filesystem::create_directories(path + "/inside");
  Error err = storage::ReplaceFile(path, "x");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("rename " + path + ": ", 0), 0u) << err.text();
  EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
  EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(AtomicFileTest, MissingDirectoryFailsOnOpen) {
  TempDir dir;
  std::string path = dir.Sub("no/f");
  EXPECT_EQ(storage::ReplaceFile(path, "x").text(), "open " + path + ": no such file or directory");
}

TEST(AtomicFileTest, DroppedWithoutCommitLeavesNothing) {
  TempDir dir;
  std::string path = dir.Sub("f");
  WriteFileText(path, "old");
  {
    storage::AtomicFile file(path);
    ASSERT_TRUE(file.Open().ok());
    ASSERT_TRUE(file.Write("new").ok());
  }
  EXPECT_EQ(ReadFileText(path), "old");
  EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(AtomicFileTest, TheLongestNameIsWritable) {
  TempDir dir;
  std::string path = dir.Sub(std::string(NAME_MAX, 'n'));
  ASSERT_TRUE(storage::ReplaceFile(path, "x").ok());
  EXPECT_EQ(ReadFileText(path), "x");
  EXPECT_EQ(EntryCount(dir.path()), 1u);
}

// A process id that no process has: that of a child that has ended.
pid_t EndedProcess() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// The names in dir that start like a temporary's (of a store, or with that
// prefix), sorted.
std::vector<std::string> TempLike(const std::string& dir, const std::string& prefix = ".tmp~") {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(prefix)) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Temporaries that no writer holds any more are removed, whichever process
// made them; one that a writer still holds stays, also when its name carries
// a process id that means nothing here (a writer in another process
// namespace sharing the directory); other names are never touched.
TEST(AtomicFileTest, OnlyAbandonedTemporariesAreRemoved) {
  TempDir dir;
  const std::string ended = std::to_string(EndedProcess());
  const std::string self = std::to_string(::getpid());
  storage::AtomicFile live(dir.Sub("a"));
  ASSERT_TRUE(live.Open().ok());
  const std::vector<std::string> live_temp = TempLike(dir.path());
  ASSERT_EQ(live_temp.size(), 1u);
  const std::string foreign = ".tmp~" + ended + ".99";
  auto other = std::make_unique<storage::AtomicFile>(dir.Sub("b"));
  ASSERT_TRUE(other->Open().ok());
  for (const std::string& name : TempLike(dir.path())) {
    if (name == live_temp[0]) continue;
    ASSERT_EQ(::rename(dir.Sub(name).c_str(), dir.Sub(foreign).c_str()), 0);
  }
  struct Case {
    std::string name;
    bool stays;
  } cases[] = {
      {".tmp~" + ended + ".0", false},
      {".tmp~" + ended + ".17", false},
      {".tmp~" + self + ".3", false},  // no writer holds it
      {".tmp~1.4", false},
      {".tmp~x.5", true},
      {".tmp~4000000.png", true},  // a favorite or note file of that name
      {".tmp~1.", true},
      {".tmp~.1", true},
      {".f.tmp" + ended + ".6", true},
      {"f", true},
  };
  for (const auto& c : cases) WriteFileText(dir.Sub(c.name), "x");
  EXPECT_EQ(storage::RemoveStaleTemps(dir.path()), 4);
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(dir.Sub(c.name)), c.stays) << c.name;
  EXPECT_TRUE(std::filesystem::exists(dir.Sub(live_temp[0])));
  EXPECT_TRUE(std::filesystem::exists(dir.Sub(foreign)));

  ASSERT_TRUE(live.Write("new").ok());
  ASSERT_TRUE(live.Commit().ok());
  EXPECT_EQ(ReadFileText(dir.Sub("a")), "new");
  other.reset();  // the writer ends: its temporary is abandoned
  EXPECT_EQ(storage::RemoveStaleTemps(dir.path()), 1);
  EXPECT_FALSE(std::filesystem::exists(dir.Sub(foreign)));
}

// Documents go through named temporaries while it lives, as on a file
// system without unnamed files.
class NamedDocumentTemps {
 public:
  NamedDocumentTemps() { storage::SetUnnamedDocumentsForTesting(false); }
  ~NamedDocumentTemps() { storage::SetUnnamedDocumentsForTesting(true); }
};

// The names in dir that start like a document's temporary.
std::vector<std::string> DocumentTempLike(const std::string& dir) { return TempLike(dir, ".snapwell~"); }

// A document writer killed half-way, where the file system has no unnamed
// files, leaves its temporary beside the document; the next document
// written into that directory removes it, and nothing else: not the
// temporary of a writer at work, not a store's temporary, not the user's
// names that only look like ours, nor a pipe, link or directory of our form.
TEST(AtomicFileTest, NextDocumentRemovesOnlyTemporariesOfGoneWriters) {
  TempDir dir;
  NamedDocumentTemps named;
  const std::string document = dir.Sub("image.png");
  WriteFileText(document, "old");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(ready[0]);
    storage::AtomicFile file(document, storage::FileMode::kDocument);
    if (!file.Open().ok() || !file.Write(std::string(1 << 20, 'x')).ok()) ::_exit(1);
    char c = 'w';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the writer did not start its document";
  ::close(ready[0]);
  ASSERT_EQ(::kill(writer, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::vector<std::string> killed = DocumentTempLike(dir.path());
  ASSERT_EQ(killed.size(), 1u) << "the killed writer left no temporary of its own form";
  EXPECT_TRUE(storage::IsDocumentTempName(killed[0])) << killed[0];
  EXPECT_EQ(std::filesystem::file_size(dir.Sub(killed[0])), 1u << 20);

  storage::AtomicFile live(dir.Sub("other.png"), storage::FileMode::kDocument);
  ASSERT_TRUE(live.Open().ok());
  ASSERT_TRUE(live.Write("at work").ok());
  std::vector<std::string> live_temp;
  for (const std::string& name : DocumentTempLike(dir.path())) {
    if (name != killed[0]) live_temp.push_back(name);
  }
  ASSERT_EQ(live_temp.size(), 1u);

  const std::string ended = std::to_string(EndedProcess());
  const std::string kept_files[] = {
      ".snapwell~" + ended + ".0x", ".snapwell~x.0",   ".snapwell~" + ended + ".", ".snapwell~.0",
      "snapwell~" + ended + ".0",   ".snapwell~" + ended + ".0.png", ".Snapwell~" + ended + ".0",
      ".tmp~" + ended + ".0",  // a store's temporary form: not a document's
  };
  for (const std::string& name : kept_files) WriteFileText(dir.Sub(name), "user's");
  const std::string fifo = ".snapwell~" + ended + ".1", link = ".snapwell~" + ended + ".2",
                    folder = ".snapwell~" + ended + ".3";
  ASSERT_EQ(::mkfifo(dir.Sub(fifo).c_str(), 0600), 0);
  ASSERT_EQ(::symlink(document.c_str(), dir.Sub(link).c_str()), 0);
  ASSERT_EQ(::mkdir(dir.Sub(folder).c_str(), 0700), 0);

  ASSERT_TRUE(storage::ReplaceFile(document, "new", storage::FileMode::kDocument).ok());
  EXPECT_EQ(ReadFileText(document), "new");
  EXPECT_FALSE(std::filesystem::exists(dir.Sub(killed[0]))) << "the killed writer's temporary stays";
  EXPECT_TRUE(std::filesystem::exists(dir.Sub(live_temp[0]))) << "a writer at work lost its temporary";
  for (const std::string& name : kept_files) EXPECT_EQ(ReadFileText(dir.Sub(name)), "user's") << name;
  for (const std::string& name : {fifo, link, folder}) {
    struct stat st;
    EXPECT_EQ(::lstat(dir.Sub(name).c_str(), &st), 0) << name;
  }
  ASSERT_TRUE(live.Commit().ok());
  EXPECT_EQ(ReadFileText(dir.Sub("other.png")), "at work");
  std::vector<std::string> of_our_form;
  for (const std::string& name : DocumentTempLike(dir.path())) {
    if (storage::IsDocumentTempName(name)) of_our_form.push_back(name);
  }
  EXPECT_EQ(of_our_form, (std::vector<std::string>{fifo, link, folder})) << "a temporary was left";
}

// A document counts as written only once it is on the disk: its content is
// synced before the rename gives it the document's name, and the directory
// after, so that a power cut after Commit returned leaves the whole new
// document, never an empty one or none. With and without unnamed files.
TEST(AtomicFileTest, DocumentIsOnDiskBeforeCommitReturns) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
    storage::SetUnnamedDocumentsForTesting(unnamed);
    TempDir dir;
    const std::string path = dir.Sub("result.json");
    WriteFileText(path, "old");
    std::vector<Synced> syncs;
    {
      SyncWatch watch(path);
      ASSERT_TRUE(storage::ReplaceFile(path, "new", storage::FileMode::kDocument).ok());
      syncs = watch.Stop();
    }
    storage::SetUnnamedDocumentsForTesting(true);
    struct stat written, parent;
    ASSERT_EQ(::stat(path.c_str(), &written), 0);
    ASSERT_EQ(::stat(dir.path().c_str(), &parent), 0);
    EXPECT_EQ(ReadFileText(path), "new");
    const auto content = std::find_if(syncs.begin(), syncs.end(), [&](const Synced& s) {
      return !s.directory && s.dev == written.st_dev && s.ino == written.st_ino;
    });
    ASSERT_NE(content, syncs.end()) << "the document's content was never synced";
    EXPECT_NE(content->target, written.st_ino) << "synced only after it had the document's name";
    const auto name = std::find_if(content, syncs.end(), [&](const Synced& s) {
      return s.directory && s.dev == parent.st_dev && s.ino == parent.st_ino;
    });
    ASSERT_NE(name, syncs.end()) << "the directory was not synced after the content";
    EXPECT_EQ(name->target, written.st_ino) << "the directory was synced before the rename";
  }
}

// A document in a directory its writer may write into but not read (a drop
// box): the directory cannot be opened to sync the new name, so the write
// fails before the rename, and the earlier document stays; never a new
// document in place behind a reported failure. Written by another user when
// the test runs as root, whom no permission stops.
TEST(AtomicFileTest, DocumentInADirectoryThatCannotBeOpenedIsNotWritten) {
  TempDir dir;
  const std::string box = dir.Sub("box");
  ASSERT_EQ(::mkdir(box.c_str(), 0700), 0);
  const std::string path = box + "/result.json";
  WriteFileText(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(box.c_str(), 0333), 0);  // write and search, no read
  const pid_t writer = ::fork();
  if (writer == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    ::_exit(storage::ReplaceFile(path, "new", storage::FileMode::kDocument).ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_EQ(::chmod(box.c_str(), 0700), 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "counted as written";
  EXPECT_EQ(ReadFileText(path), "old") << "replaced behind a failure";
  EXPECT_EQ(EntryCount(box), 1u) << "a temporary was left";
}

}  // namespace
