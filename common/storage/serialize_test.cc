/*
 * Checks record files under the storage root. Each test points the root at a fresh temporary
 * directory in SetUp and forgets it in TearDown, so no root carries into the next test. The cases
 * cover a round trip over a longer old file, an encoding failure that leaves the old file, nested
 * directories made on write, and read failures that keep the target.
 */
#include "common/storage/serialize.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "common/storage/storage.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ReadFileText;
using testing_support::TempDir;
using testing_support::WriteFileText;

class SerializeTest : public ::testing::Test {
 protected:
  void SetUp() override { storage::Path(dir_.path()); }
  void TearDown() override { storage::internal::ResetForTesting(); }
  TempDir dir_;
};

TEST_F(SerializeTest, RoundTripOverLongerFile) {
  gob::PuttingTable table{{"id1", gob::PuttingEntry{"g", "1700000000000000000", 1}},
                          {"id2", gob::PuttingEntry{"", "", 0}}};
  // The 4096-byte older file checks that the record replaces the whole content rather than
  // overwriting only its start.
  WriteFileText(dir_.Sub("putting"), std::string(4096, 'x'));
  ASSERT_TRUE(storage::Serialize("putting", table).ok());
  auto [encoded, err] = gob::EncodePutting(table);
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(ReadFileText(dir_.Sub("putting")), encoded);

  gob::PuttingTable back;
  ASSERT_TRUE(storage::Unserialize("putting", &back).ok());
  EXPECT_EQ(back, table);
}

TEST_F(SerializeTest, AbsentEntryFailsBeforeTheFileIsTouched) {
  WriteFileText(dir_.Sub("putting"), "old");
  gob::PuttingTable table{{"id1", std::nullopt}};
  // The returned Error converts to true when it holds a failure, the same test serialize.cc makes
  // with "if (err)".
  EXPECT_TRUE(storage::Serialize("putting", table));
  EXPECT_EQ(ReadFileText(dir_.Sub("putting")), "old");
}

TEST_F(SerializeTest, MakesMissingDirectories) {
  gob::Int64Map table{{"g", 3}};
  ASSERT_TRUE(storage::Serialize("a/b/counts", table).ok());
  gob::Int64Map back;
  ASSERT_TRUE(storage::Unserialize("a/b/counts", &back).ok());
  EXPECT_EQ(back, table);
}

TEST_F(SerializeTest, UnserializeFailures) {
  gob::Int64Map target{{"keep", 1}};
  EXPECT_EQ(storage::Unserialize("missing", &target).text(),
            "open " + dir_.Sub("missing") + ": no such file or directory");
  WriteFileText(dir_.Sub("bad"), "garbage");
  // "garbage" fails to decode, so the map must still hold only its "keep" entry afterwards.
  EXPECT_TRUE(storage::Unserialize("bad", &target));
  EXPECT_EQ(target, (gob::Int64Map{{"keep", 1}}));
}

}  // namespace
