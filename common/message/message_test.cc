/*
 * Tests the message record helpers. They check the genre weight table and its missing genres, and
 * that GetBody accepts only JSON objects, with numbers as doubles. Packets must round-trip for
 * every genre, ignore bytes after the first value and refuse a truncated one. The file forms must
 * read exactly one record from a descriptor. The tests also check NewTime's range and that Queue
 * hands each record out once, keeping each writer's order under concurrent use.
 */
#include "common/message/message.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/message/queue.h"

namespace message {
namespace {

TEST(Genre, Weights) {
  struct Case {
    const char* genre;
    std::optional<int> weight;
  } cases[] = {{"text", 2},  {"image", 2},  {"audio", 2}, {"video", 2},  {"file", 2},
               {"quote", 2}, {"card", 2},   {"note", 2},  {"robot", 2},  {"real", 2},
               {"hide", 0},  {"delete", 1}, {"clear", 0}, {"empty", 1},  {"erase", 0},
               {"notice", 0}, {"read", std::nullopt}, {"Text", std::nullopt},
               {"", std::nullopt}};
  // "read", the case variant "Text" and the empty genre must give nullopt, not the weight 0 of
  // "hide".
  for (const Case& c : cases) EXPECT_EQ(GenreWeight(c.genre), c.weight) << c.genre;
}

TEST(GetBody, OnlyObjectsAreFound) {
  Message m;
  m.body()["obj"] = R"({"a":1,"b":{"c":[2]}})";
  m.body()["empty"] = "{}";
  // Each bad body is stored under its own text as key, so the later loop looks each one up by that
  // text.
  for (const char* bad : {"[1,2]", "3", "\"x\"", "{bad", ""}) m.body()[bad] = bad;
  auto obj = GetBody(m, "obj");
  ASSERT_TRUE(obj);
  // With doubles on, even the integer 1 decodes as a float.
  EXPECT_TRUE((*obj)["a"].is_number_float());
  EXPECT_TRUE((*obj)["b"]["c"][0].is_number_float());
  auto empty = GetBody(m, "empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  for (const char* bad : {"[1,2]", "3", "\"x\"", "{bad", ""}) EXPECT_FALSE(GetBody(m, bad)) << bad;
  EXPECT_FALSE(GetBody(m, "missing"));
  EXPECT_FALSE(GetBody(Message{}, "obj"));
}

Message Sample(const std::string& genre) {
  Message m;
  m.ID = "1f0c7a52-9d7e-4c11-8a55-0e6f3b1c9a21";
  m.Group = "group-7";
  m.Sender = "alice";
  m.Genre = genre;
  // Secret is empty only for "text", so both empty and filled strings are round-tripped.
  m.Secret = genre == "text" ? "" : "s";
  m.Meta = "{\"k\":1}";
  // The 200 bytes are not UTF-8; texts are never checked, so they must survive unchanged.
  m.body()["alice"] = std::string(200, '\xA5');
  m.body()["prev"] = "1700000000000000001";
  m.Time = 1700000000123456789;
  return m;
}

TEST(Packet, RoundTripsEveryGenre) {
  for (const char* genre : {"text", "image", "audio", "video", "file", "quote", "card", "note",
                            "robot", "real", "hide", "delete", "clear", "empty", "erase",
                            "notice", "read"}) {
    Message m = Sample(genre);
    auto [packet, err] = Pack(m);
    ASSERT_FALSE(err);
    auto [back, uerr] = Unpack(packet);
    ASSERT_FALSE(uerr) << genre << ": " << uerr.text();
    EXPECT_EQ(back, m) << genre;
  }
}

TEST(Packet, EdgeCases) {
  EXPECT_TRUE(Unpack("").err);
  Message m = Sample("text");
  m.Time = -5;
  auto [packet, err] = Pack(m);
  ASSERT_FALSE(err);
  // A negative Time must survive, and the junk plus second packet after the first value must be
  // ignored.
  auto [back, uerr] = Unpack(packet + std::string("\x05\x00\x01\x02\x03\x04", 6) + packet);
  ASSERT_FALSE(uerr);
  EXPECT_EQ(back, m);
  // Dropping the last byte leaves the value incomplete, which must fail.
  EXPECT_TRUE(Unpack(packet.substr(0, packet.size() - 1)).err);
}

TEST(Packet, FileForms) {
  char path[] = "/tmp/packetXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Unlinked at once; the open descriptor keeps the file alive for the test.
  unlink(path);
  Message m = Sample("image");
  ASSERT_FALSE(packTo(fd, m));
  // Bytes after the packet show whether unpackFrom stops at the end of the value.
  ASSERT_EQ(write(fd, "tail", 4), 4);
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  auto [back, err] = unpackFrom(fd);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(back, m);
  char rest[8];
  EXPECT_EQ(read(fd, rest, sizeof rest), 4);  // nothing past the value was read
  close(fd);

  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  // The stream ends right after a large declared count; unpackFrom must report an error.
  ASSERT_EQ(write(pipefd[1], "\xFA\x7F\xFF\xFF\xFF\xFF\x00", 7), 7);  // a huge count
  close(pipefd[1]);
  EXPECT_TRUE(unpackFrom(pipefd[0]).err);
  close(pipefd[0]);
}

TEST(NewTime, IsNanosecondsNow) {
  int64_t t = NewTime();
  EXPECT_GT(t, 1700000000000000000);
  // The bound exceeds int64's range, hence the unsigned comparison.
  EXPECT_LT(static_cast<uint64_t>(t), 10000000000000000000ull);
  EXPECT_LE(t, NewTime());
}

TEST(Queue, HandsOutEverythingOnceInOrder) {
  Queue q;
  EXPECT_TRUE(q.Slice().empty());
  for (int i = 0; i < 3; i++) {
    Message m;
    m.Time = i;
    q.Enqueue(m);
  }
  auto out = q.Slice();
  ASSERT_EQ(out.size(), 3u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(out[i].Time, i);
  // Slice drains the queue, so a second call finds nothing.
  EXPECT_TRUE(q.Slice().empty());
}

TEST(Queue, ConcurrentUse) {
  Queue q;
  constexpr int kWriters = 4, kEach = 5000;
  std::vector<Message> taken;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; w++)
    writers.emplace_back([&q, w] {
      for (int i = 0; i < kEach; i++) {
        Message m;
        m.Group = std::to_string(w);
        m.Time = i;
        q.Enqueue(std::move(m));
      }
    });
  std::atomic<bool> done{false};
  // Without the last Slice after done is seen, records enqueued between the final loop pass and
  // the flag would never be taken.
  std::thread reader([&] {
    while (!done.load()) {
      for (Message& m : q.Slice()) taken.push_back(std::move(m));
    }
    for (Message& m : q.Slice()) taken.push_back(std::move(m));
  });
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  ASSERT_EQ(taken.size(), static_cast<size_t>(kWriters * kEach));
  std::vector<int64_t> next(kWriters, 0);
  for (const Message& m : taken) {
    int w = std::stoi(m.Group);
    // Group holds the writer index and Time counts from 0, so a per-writer counter checks each
    // writer's order while leaving the interleaving across writers free.
    EXPECT_EQ(m.Time, next[w]++);  // each writer's records in its order
  }
}

}  // namespace
}  // namespace message
