/*
 * Tests that EmptyIfHeld truncates only a file that holds bytes. Also tests that ReadRegularFile
 * returns files of at most the limit and refuses longer files, non-regular files and missing paths
 * with the documented failure texts. Each test builds its files inside a TempDir.
 */
#include "common/storage/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "common/storage/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFileText;

// A file with bytes is emptied; an empty one is not touched at all (its
// modification time stays where it was set).
TEST(EmptyIfHeldTest, EmptiesOnlyAFileThatHoldsBytes) {
  TempDir dir;
  for (const std::string content : {"", "stale bytes"}) {
    std::string path = dir.Sub("f");
    WriteFileText(path, content);
    // Both timestamps are pinned to 1000 seconds after the epoch, so a truncate shows up as a
    // changed modification time.
    const struct timespec past[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
    storage::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_FALSE(storage::EmptyIfHeld(fd.get(), path));
    struct stat st;
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // Only the file that held bytes was truncated, so only its time moved away from 1000.
    EXPECT_EQ(st.st_mtim.tv_sec == 1000, content.empty()) << content;
  }
}

TEST(ReadRegularFileTest, ReadsUpToTheLimitAndRefusesEverythingElse) {
  TempDir dir;
  WriteFileText(dir.Sub("small"), "abc");
  WriteFileText(dir.Sub("exact"), std::string(16, 'x'));
  WriteFileText(dir.Sub("long"), std::string(17, 'x'));
  ASSERT_EQ(::mkfifo(dir.Sub("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string want;     // the content, when it is read
    std::string failure;  // else the failure text
  } cases[] = {
      {dir.Sub("small"), "abc", ""},
      {dir.Sub("exact"), std::string(16, 'x'), ""},
      {dir.Sub("long"), "", "read " + dir.Sub("long") + ": over 16 bytes"},
      {dir.path(), "", "read " + dir.path() + ": not a regular file"},
      {dir.Sub("fifo"), "", "read " + dir.Sub("fifo") + ": not a regular file"},  // no wait for a writer
      {"/dev/zero", "", "read /dev/zero: not a regular file"},
      {dir.Sub("missing"), "", "open " + dir.Sub("missing") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    // The limit of 16 puts the exact 16-byte file just inside it and the 17-byte file one byte
    // over. The FIFO case finishes only because the open does not wait for a writer.
    auto [text, err] = storage::ReadRegularFile(c.path, 16);
    EXPECT_EQ(text, c.want) << c.path;
    EXPECT_EQ(err.text(), c.failure) << c.path;
  }
}

}  // namespace
