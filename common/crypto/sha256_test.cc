/*
 * Checks one-shot sums against fixed values, and checks the stream and the reader against the
 * one-shot sum of the same bytes.
 */
#include "common/crypto/sha256.h"

#include <gtest/gtest.h>

#include "tests/support/io_fakes.h"

namespace crypto {
namespace {

using testing_io::ScriptedReader;

TEST(Sha256Test, KnownSums) {
  EXPECT_EQ(Sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Test, ReaderSumsEverythingUpToTheEnd) {
  // Empty reads are read again; bytes that come with the end still count.
  ScriptedReader reader({{"a", Error()}, {"", Error()}, {"b", Error()}, {"c", io::kEOF}});
  auto [sum, err] = Sha256Reader(reader);
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(sum, Sha256("abc"));

  const std::string data(100000, 'q');  // several buffers' worth
  io::StringReader big(data);
  // 100000 bytes span four of Sha256Reader's 32768-byte buffers, the last one only partly filled.
  EXPECT_EQ(Sha256Reader(big).value, Sha256(data));
}

TEST(Sha256Test, StreamSumsItsPartsAndStartsOver) {
  Sha256Stream stream;
  stream.Update("a");
  stream.Update("");
  stream.Update("bc");
  EXPECT_EQ(stream.Sum(), Sha256("abc"));
  // Sum starts the stream over, so a second Sum with nothing added equals the empty text's sum.
  EXPECT_EQ(stream.Sum(), Sha256(""));
}

TEST(Sha256Test, ReaderReturnsTheReadFailure) {
  ScriptedReader reader({{"abc", Error()}, {"", Error::New("read /x: input/output error")}});
  auto [sum, err] = Sha256Reader(reader);
  EXPECT_EQ(err.text(), "read /x: input/output error");
  // The "abc" already summed is dropped: a failed read yields an empty value.
  EXPECT_EQ(sum, "");
}

}  // namespace
}  // namespace crypto
