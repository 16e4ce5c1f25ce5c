#include "common/storage/file_util.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFileText;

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
    auto [text, err] = storage::ReadRegularFile(c.path, 16);
    EXPECT_EQ(text, c.want) << c.path;
    EXPECT_EQ(err.text(), c.failure) << c.path;
  }
}

}  // namespace
