/*
 * Checks Xor against the rule output[i] = input[i] ^ key[i mod key length] under read sizes that
 * split the stream at many points, then the round trip and the failure paths.
 */
#include "common/crypto/xor.h"

#include <gtest/gtest.h>

#include "tests/support/io_fakes.h"

namespace crypto {
namespace {

using testing_io::FailingWriter;
using testing_io::ScriptedReader;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // Its period of 251 is prime, so it shares no factor with the 1024-byte buffer or with the
  // power-of-two lengths tested.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// Reads at most `chunk` bytes at a time.
class ChunkedReader : public io::Reader {
 public:
  ChunkedReader(std::string_view data, size_t chunk) : inner_(data), chunk_(chunk) {}
  // Each read returns at most chunk bytes, so Xor sees short reads and has to carry its key
  // position from one read to the next.
  io::ReadResult Read(char* buf, size_t len) override { return inner_.Read(buf, std::min(len, chunk_)); }

 private:
  io::StringReader inner_;
  size_t chunk_;
};

TEST(XorTest, KeyPositionRunsOnAcrossReads) {
  const std::string in = Pattern(2500), key = "abc";
  // Chunk 7 splits reads off the key's period of 3. Chunk 4096 still yields at most 1024 bytes per
  // read, the most Xor asks for.
  for (size_t chunk : {1024u, 7u, 4096u}) {
    ChunkedReader reader(in, chunk);
    io::StringWriter out;
    ASSERT_FALSE(Xor(reader, out, key));
    ASSERT_EQ(out.str().size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      ASSERT_EQ(out.str()[i], static_cast<char>(in[i] ^ key[i % 3])) << "byte " << i << " chunk " << chunk;
    }
    // The first byte of the second buffer takes key character 1024 mod 3 = 1.
    EXPECT_EQ(out.str()[1024], static_cast<char>(in[1024] ^ 'b'));
  }
}

// Every byte takes the key character of its stream position, whatever the
// key's length against the word size and whatever the reads deliver.
TEST(XorTest, MatchesTheBytewiseRuleForEveryKeyAndReadLength) {
  const std::string in = Pattern(5000);
  // Lengths below 8, at 8 and just above it exercise the eight-byte loop and its tail; 1024 and
  // 1500 reach or pass the buffer size, so offsets into the mask run near its end.
  for (size_t keyLength : {1u, 3u, 7u, 8u, 9u, 64u, 1024u, 1500u}) {
    std::string key = Pattern(keyLength + 17).substr(17);
    for (size_t chunk : {1u, 5u, 8u, 13u, 1024u, 4096u}) {
      ChunkedReader reader(in, chunk);
      io::StringWriter out;
      ASSERT_FALSE(Xor(reader, out, key));
      std::string want = in;
      for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<char>(want[i] ^ key[i % key.size()]);
      ASSERT_TRUE(out.str() == want) << "key " << keyLength << " chunk " << chunk;
    }
  }
}

TEST(XorTest, TwiceGivesBackTheInput) {
  const std::string in = Pattern(3000), key = "a 64-character key text would be typical; any length works";
  io::StringReader r1(in);
  io::StringWriter once;
  ASSERT_FALSE(Xor(r1, once, key));
  io::StringReader r2(once.str());
  io::StringWriter twice;
  ASSERT_FALSE(Xor(r2, twice, key));
  EXPECT_EQ(twice.str(), in);
}

TEST(XorTest, EmptyReadsAndFailuresWithBytesAreReadAgain) {
  ScriptedReader reader({{"", Error()}, {"ab", Error::New("transient")}, {"", Error()}, {"c", io::kEOF}});
  io::StringWriter out;
  EXPECT_FALSE(Xor(reader, out, "k"));
  EXPECT_EQ(out.str(), std::string({'a' ^ 'k', 'b' ^ 'k', 'c' ^ 'k'}));
  // Xor goes on after any read that yields bytes, so the end that arrives with "c" is dropped and
  // a fifth read is needed to see it.
  EXPECT_EQ(reader.reads(), 5);
}

TEST(XorTest, ReturnsReadAndWriteFailuresKeepingWhatWasWritten) {
  ScriptedReader failing_read({{"abc", Error()}, {"", Error::New("read failed")}});
  io::StringWriter out;
  EXPECT_EQ(Xor(failing_read, out, "k").text(), "read failed");
  EXPECT_EQ(out.str().size(), 3u);

  ScriptedReader reader({{"abc", Error()}, {"def", Error()}, {"ghi", Error()}});
  FailingWriter writer(1, Error::New("write failed"));
  EXPECT_EQ(Xor(reader, writer, "k").text(), "write failed");
  // The first 3-byte write is kept and the second write fails, so Xor stops after two reads.
  EXPECT_EQ(writer.str().size(), 3u);
  EXPECT_EQ(reader.reads(), 2);
}

TEST(XorTest, EmptyKeyFailsBeforeReading) {
  ScriptedReader reader({{"abc", Error()}});
  io::StringWriter out;
  EXPECT_EQ(Xor(reader, out, "").text(), "xor: empty key");
  // The key is checked before the loop, so no read is made.
  EXPECT_EQ(reader.reads(), 0);
}

}  // namespace
}  // namespace crypto
