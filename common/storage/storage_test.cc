/*
 * Exercises the storage root and the whole-file helpers inside a temporary directory; TearDown
 * forgets the root so each test starts without one. Only the path test sets a root, while Write,
 * Exists and Copy take full paths.
 */
#include "common/storage/storage.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

using testing_support::ReadFileText;
using testing_support::TempDir;
using testing_support::WriteFileText;

class StorageTest : public ::testing::Test {
 protected:
  void TearDown() override { storage::internal::ResetForTesting(); }
  TempDir dir_;
};

TEST_F(StorageTest, PathMakesRootAndCollections) {
  storage::Path(dir_.Sub("root"));
  EXPECT_EQ(storage::Root(), dir_.Sub("root") + "/");
  for (const char* sub : {"favorite/0", "favorite/1", "note/0", "note/1"}) {
    EXPECT_TRUE(std::filesystem::is_directory(dir_.Sub("root/") + sub)) << sub;
  }
  storage::Path(dir_.Sub("root/"));  // an existing root with its "/" is kept as it is
  EXPECT_EQ(storage::Root(), dir_.Sub("root") + "/");
}

TEST_F(StorageTest, Exists) {
  WriteFileText(dir_.Sub("empty"), "");
  WriteFileText(dir_.Sub("full"), "x");
  EXPECT_FALSE(storage::Exists(dir_.Sub("missing")));
  // A file that exists but holds zero bytes is reported as not existing.
  EXPECT_FALSE(storage::Exists(dir_.Sub("empty")));
  EXPECT_TRUE(storage::Exists(dir_.Sub("full")));
}

TEST_F(StorageTest, WriteReplacesWholeFile) {
  std::string path = dir_.Sub("f");
  WriteFileText(path, "a longer earlier content");
  auto [n, err] = storage::Write(path, "new");
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(n, 3);
  EXPECT_EQ(ReadFileText(path), "new");

  // The parent "no" does not exist and Write makes no directories, so it fails at open with a
  // count of 0.
  auto [m, fail] = storage::Write(dir_.Sub("no/f"), "x");
  EXPECT_EQ(m, 0);
  EXPECT_EQ(fail.text(), "open " + dir_.Sub("no/f") + ": no such file or directory");
}

TEST_F(StorageTest, Copy) {
  std::string src = dir_.Sub("src");
  std::string dst = dir_.Sub("dst");
  std::string content(200000, 'z');  // more than one buffer
  WriteFileText(src, content);
  // dst starts four bytes longer than src, so the check below proves that the old tail is gone.
  WriteFileText(dst, content + "tail");
  auto [n, err] = storage::Copy(dst, src);
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(n, 200000);
  EXPECT_EQ(ReadFileText(dst), content);

  auto [m, fail] = storage::Copy(dst, dir_.Sub("missing"));
  EXPECT_EQ(m, 0);
  EXPECT_EQ(fail.text(), "open " + dir_.Sub("missing") + ": no such file or directory");
  // After the failed copy, dst still holds what the earlier successful copy wrote.
  EXPECT_EQ(ReadFileText(dst), content);
}

}  // namespace
