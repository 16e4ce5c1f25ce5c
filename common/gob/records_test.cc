/*
 * Tests the codecs: primitive encodings, exact bytes of an example record, and numbering in a
 * fresh Registry, including under concurrent first use. It also covers omitted zero values,
 * hand-built foreign streams with extra fields and trailing bytes, marshaler field kinds, decode
 * failures, and the int64, putting and filled tables. Last come the nesting bound on a small stack
 * and very deep nesting. Hex turns readable hex into expected bytes, and Writer builds streams by
 * hand.
 */
#include "common/gob/records.h"

#include <pthread.h>

#include <functional>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace gob {
namespace {

// Reads only digits and uppercase A-F, skipping anything else such as spaces. Pairs join high
// nibble first, and a trailing odd digit is dropped. Example: "0A FF" gives bytes 0x0A, 0xFF.
std::string Hex(std::string_view hex) {
  std::string out;
  int hi = -1;
  for (char ch : hex) {
    int v = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

// The three constants below, joined in order, form the whole stream for ExampleRecord from a fresh
// registry.
const char kRecordDefinition[] =
    "61 7F 03 01 01 07 4D 65 73 73 61 67 65 01 FF 80 00 01 08 01 02 49 44 01 0C 00 01 05 47 72 "
    "6F 75 70 01 0C 00 01 06 53 65 6E 64 65 72 01 0C 00 01 05 47 65 6E 72 65 01 0C 00 01 06 53 "
    "65 63 72 65 74 01 0C 00 01 04 4D 65 74 61 01 0C 00 01 04 42 6F 64 79 01 FF 82 00 01 04 54 "
    "69 6D 65 01 04 00 00 00";
const char kBodyDefinition[] =
    "22 FF 81 04 01 01 12 6D 61 70 5B 73 74 72 69 6E 67 5D 5B 5D 75 69 6E 74 38 01 FF 82 00 01 "
    "0C 01 0A 00 00";
const char kRecordValue[] =
    "28 FF 80 01 03 69 64 31 01 02 67 31 01 02 75 31 01 04 74 65 78 74 03 01 02 75 31 02 01 02 "
    "01 F8 2F 2F 39 FC 6C 54 00 00 00";

// Secret and Meta stay empty, so the encoder leaves them out.
message::Message ExampleRecord() {
  message::Message m;
  m.ID = "id1";
  m.Group = "g1";
  m.Sender = "u1";
  m.Genre = "text";
  m.body()["u1"] = std::string("\x01\x02", 2);
  m.Time = 1700000000000000000;
  return m;
}

TEST(Wire, PrimitiveEncodings) {
  struct Case {
    int64_t i;
    const char* hex;
  } cases[] = {{0, "00"}, {-1, "01"}, {2, "04"}, {6, "0C"}, {64, "FF 80"}, {-64, "7F"}, {-65, "FF 81"}};
  // Each signed case is checked both ways: written bytes and the value read back.
  for (const Case& c : cases) {
    std::string out;
    Writer(&out).Int(c.i);
    EXPECT_EQ(out, Hex(c.hex)) << c.i;
    Cursor cur(out);
    int64_t back;
    ASSERT_TRUE(cur.Int(&back));
    EXPECT_EQ(back, c.i);
  }
  struct UCase {
    uint64_t u;
    const char* hex;
  } ucases[] = {{127, "7F"}, {128, "FF 80"}, {256, "FE 01 00"},
                {UINT64_MAX, "F8 FF FF FF FF FF FF FF FF"}};
  // Unsigned cases only check the written bytes.
  for (const UCase& c : ucases) {
    std::string out;
    Writer(&out).Uint(c.u);
    EXPECT_EQ(out, Hex(c.hex)) << c.u;
  }
  std::string out;
  Writer(&out).Float(1.0);
  EXPECT_EQ(out, Hex("FE F0 3F"));
  // The extremes must survive a round trip.
  for (int64_t i : {INT64_MIN, INT64_MAX}) {
    std::string s;
    Writer(&s).Int(i);
    Cursor cur(s);
    int64_t back;
    ASSERT_TRUE(cur.Int(&back));
    EXPECT_EQ(back, i);
  }
}

TEST(Records, ExamplePacketIsExact) {
  // A fresh registry, so type numbers match those inside the expected bytes.
  Registry fresh;
  auto [packet, err] = EncodeMessage(ExampleRecord(), fresh);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(packet, Hex(kRecordDefinition) + Hex(kBodyDefinition) + Hex(kRecordValue));

  auto [back, derr] = DecodeMessage(packet);
  ASSERT_FALSE(derr) << derr.text();
  EXPECT_EQ(back, ExampleRecord());
}

TEST(Records, NumbersFollowFirstUse) {
  Registry fresh;
  EXPECT_EQ(fresh.Id(kPuttingMapType), 65);  // its entry struct takes 64 first
  EXPECT_EQ(fresh.Id(kPuttingEntryType), 64);
  EXPECT_EQ(fresh.Id(kMessageType), 66);
  EXPECT_EQ(fresh.Id(kBodyTableType), 67);
  // Map definition, then the entry's.
  auto [out, err] = EncodePutting({{"m1", PuttingEntry{"g", "1", 1}}}, fresh);
  ASSERT_FALSE(err);
  // Skips the first message's count and reads its type id. A negative id marks a definition, so
  // -65 shows the map's definition comes first.
  Cursor c(out);
  uint64_t n;
  int64_t id;
  ASSERT_TRUE(c.Uint(&n) && c.Int(&id));
  EXPECT_EQ(id, -65);
}

TEST(Records, ConcurrentFirstUseNumbersEachTypeOnce) {
  Registry fresh;
  std::vector<std::thread> threads;
  std::vector<std::string> out(8);
  for (int i = 0; i < 8; i++)
    threads.emplace_back([&, i] {
      out[i] = i % 2 ? EncodeMessage(ExampleRecord(), fresh).value
                     : EncodePutting({{"m", PuttingEntry{"g", "t", 2}}}, fresh).value;
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; i++) {
    // Every even thread must match thread 0's bytes and every odd thread thread 1's.
    EXPECT_EQ(out[i], out[i % 2]);
    EXPECT_FALSE(i % 2 ? DecodeMessage(out[i]).err : DecodePutting(out[i]).err);
  }
  // The four numbers must add up to 64 through 67, as when each type was numbered exactly once.
  EXPECT_EQ(fresh.Id(kMessageType) + fresh.Id(kPuttingMapType) + fresh.Id(kPuttingEntryType) +
                fresh.Id(kBodyTableType),
            64 + 65 + 66 + 67);
}

TEST(Records, ZeroFieldsAndTables) {
  Registry fresh;
  message::Message m;
  m.ID = "x";
  // No body table and Time 0: both left out.
  auto [a, err] = EncodeMessage(m, fresh);
  ASSERT_FALSE(err);
  // Drops both definitions so only the value message is compared.
  EXPECT_EQ(a.substr(Hex(kRecordDefinition).size() + Hex(kBodyDefinition).size()),
            Hex("06 FF 80 01 01 78 00"));
  auto [ma, aerr] = DecodeMessage(a);
  ASSERT_FALSE(aerr);
  EXPECT_FALSE(ma.Body.has_value());
  EXPECT_EQ(ma.Time, 0);

  // An empty body table is written with count 0 and stays a table.
  m.body();
  m.body()["k"] = "";  // an empty byte string inside a table is written as 00
  auto [b, berr] = EncodeMessage(m, fresh);
  ASSERT_FALSE(berr);
  EXPECT_EQ(b.substr(b.size() - 6), Hex("06 01 01 6B 00 00"));
  // Cleared but still present: it must decode as a present, empty table.
  m.body().clear();
  auto [c, cerr] = EncodeMessage(m, fresh);
  ASSERT_FALSE(cerr);
  auto [mc, mcerr] = DecodeMessage(c);
  ASSERT_FALSE(mcerr);
  ASSERT_TRUE(mc.Body.has_value());
  EXPECT_TRUE(mc.Body->empty());
}

TEST(Records, ForeignNumbersExtraFieldsAndTrailingBytes) {
  // A record defined as 70 with an extra struct field "Extra" (type 71 with
  // a list, a table, an interface and a complex number inside), body table
  // 72, definitions in another order.
  std::string s;
  Writer w(&s);
  auto message = [&](auto body) {
    size_t start = w.BeginMessage();
    body();
    w.EndMessage(start);
  };
  // CommonType with only Id: delta 2 skips Name, and the zero ends it.
  auto common = [&](int64_t id) {
    w.Uint(2);  // Id only
    w.Int(id);
    w.Byte(0);
  };
  // One struct field: Name at delta 1, Id at delta 1, then a zero to end it.
  auto field = [&](std::string_view name, int64_t id) {
    w.Uint(1), w.Bytes(name), w.Uint(1), w.Int(id), w.Byte(0);
  };
  message([&] {  // 72: map[string][]byte
    // Delta 4 selects mapType, 2 sliceType and 3 structType below (field numbers counted from -1).
    // Each part then opens with CommonType at delta 1.
    w.Int(-72), w.Uint(4), w.Uint(1), common(72), w.Uint(1), w.Int(kString), w.Uint(1),
        w.Int(kBytes), w.Byte(0), w.Byte(0);
  });
  message([&] {  // 73: []string
    w.Int(-73), w.Uint(2), w.Uint(1), common(73), w.Uint(1), w.Int(kString), w.Byte(0), w.Byte(0);
  });
  message([&] {  // 71: struct{L []string; C complex128; I interface{}}
    w.Int(-71), w.Uint(3), w.Uint(1), common(71), w.Uint(1), w.Uint(3);
    field("L", 73), field("C", kComplex), field("I", kInterface);
    w.Byte(0), w.Byte(0);
  });
  message([&] {  // 70: the record with "Extra" between Genre and Body
    w.Int(-70), w.Uint(3), w.Uint(1), common(70), w.Uint(1), w.Uint(5);
    field("ID", kString), field("Genre", kString), field("Extra", 71), field("Body", 72),
        field("Time", kInt);
    w.Byte(0), w.Byte(0);
  });
  message([&] {
    w.Int(70);
    w.Uint(1), w.Bytes("id9");
    w.Uint(1), w.Bytes("text");
    w.Uint(1);  // Extra
    w.Uint(1), w.Uint(2), w.Bytes("a"), w.Bytes("b");
    w.Uint(1), w.Float(1.5), w.Float(2.5);
    // Interface: name, type id, then a byte count of 3 covering the singleton zero plus the
    // length-prefixed "z".
    w.Uint(1), w.Bytes("string"), w.Int(kString), w.Uint(3), w.Byte(0), w.Bytes("z");
    w.Byte(0);
    w.Uint(1), w.Uint(1), w.Bytes("k"), w.Bytes("v");
    w.Uint(1), w.Int(-5);
    w.Byte(0);
  });
  // Bytes after the first value must never be read.
  s += "trailing garbage that is never read";
  auto [m, err] = DecodeMessage(s);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(m.ID, "id9");
  EXPECT_EQ(m.Genre, "text");
  EXPECT_EQ(m.Time, -5);
  ASSERT_TRUE(m.Body.has_value());
  EXPECT_EQ(m.Body->at("k"), "v");
}

TEST(Records, SkipsMarshalerFields) {
  // GobEncoderT, BinaryMarshalerT and TextMarshalerT fields are byte strings.
  for (uint64_t wire_field : {4, 5, 6}) {
    std::string s;
    Writer w(&s);
    size_t start = w.BeginMessage();
    w.Int(-65), w.Uint(wire_field + 1), w.Uint(1), w.Uint(1), w.Bytes("T"), w.Uint(1), w.Int(65);
    w.Byte(0), w.Byte(0), w.Byte(0);
    w.EndMessage(start);
    start = w.BeginMessage();
    w.Int(-64), w.Uint(3), w.Uint(1), w.Uint(2), w.Int(64), w.Byte(0), w.Uint(1), w.Uint(2);
    w.Uint(1), w.Bytes("X"), w.Uint(1), w.Int(65), w.Byte(0);
    w.Uint(1), w.Bytes("ID"), w.Uint(1), w.Int(kString), w.Byte(0);
    w.Byte(0), w.Byte(0);
    w.EndMessage(start);
    start = w.BeginMessage();
    // "opaque" is X's value, which Skip passes over as a byte string before ID is read.
    w.Int(64), w.Uint(1), w.Bytes("opaque"), w.Uint(1), w.Bytes("id"), w.Byte(0);
    w.EndMessage(start);
    auto [m, err] = DecodeMessage(s);
    ASSERT_FALSE(err) << wire_field << ": " << err.text();
    EXPECT_EQ(m.ID, "id");
  }
}

TEST(Records, DecodeFailures) {
  Registry fresh;
  // Both streams come from a fresh registry; the table is a valid stream of a different type.
  std::string good = EncodeMessage(ExampleRecord(), fresh).value;
  std::string table = EncodeInt64Map({{"a", 1}}, fresh).value;
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() - 3)},
      {"count past the end", Hex("FF 90 00")},
      {"undefined id", Hex("03 FF 80 00")},
      {"value before definition", Hex(kRecordValue)},
      {"table where a record is needed", table},
      {"huge count", Hex("0A 7F 04 01 01 FA FF FF FF FF FF")},
  };
  // Every case must fail; none may return a record without an error.
  for (const Case& c : cases) {
    auto [m, err] = DecodeMessage(c.data);
    EXPECT_TRUE(err) << c.what;
  }
  // A record whose Body is a text.
  std::string bad = good;
  size_t at = bad.find(Hex("04 42 6F 64 79 01 FF 82"));
  ASSERT_NE(at, std::string::npos);
  bad.replace(at + 6, 2, Hex("0C 00"));  // "Body" becomes type 6 (same length)
  bad.erase(at + 7, 1);
  // The edited stream gives Body a built-in id. MapOf then finds no defined table for it and
  // reports a mismatch.
  EXPECT_TRUE(DecodeMessage(bad).err);
}

TEST(Records, Int64MapRoundTripAndLayout) {
  Registry fresh;
  Int64Map table{{"g1", 1700000000000000000}, {"", 0}, {"neg", -3}};
  auto [out, err] = EncodeInt64Map(table, fresh);
  ASSERT_FALSE(err);
  // Definition without a name, then 00 before the count.
  EXPECT_EQ(out.substr(0, 14), Hex("0D 7F 04 01 02 FF 80 00 01 0C 01 04 00 00"));
  EXPECT_EQ(out.substr(15, 4), Hex("FF 80 00 03"));
  auto [back, derr] = DecodeInt64Map(out);
  ASSERT_FALSE(derr);
  // Empty keys and negative values must survive a round trip.
  EXPECT_EQ(back, table);
  // A record stream is not a table and must be rejected.
  EXPECT_TRUE(DecodeInt64Map(EncodeMessage(ExampleRecord(), fresh).value).err);
}

TEST(Records, PuttingRoundTripAndAbsentEntry) {
  Registry fresh;
  PuttingTable table{{"m1", PuttingEntry{"g1", "1700000000000000000", 1}},
                     {"m2", PuttingEntry{"", "", 0}}};
  auto [out, err] = EncodePutting(table, fresh);
  ASSERT_FALSE(err);
  auto [back, derr] = DecodePutting(out);
  ASSERT_FALSE(derr) << derr.text();
  EXPECT_EQ(back, table);

  // The engine's table of present entries encodes to the same stream.
  Registry other;
  PuttingEntries entries{{"m1", *table["m1"]}, {"m2", *table["m2"]}};
  EXPECT_EQ(EncodePuttingEntries(entries, other).value, out);

  // A single absent entry must fail the whole write and leave no output.
  table["m3"] = std::nullopt;
  auto [none, nerr] = EncodePutting(table, fresh);
  EXPECT_TRUE(nerr);
  EXPECT_TRUE(none.empty());
}

TEST(Records, FilledRoundTripAndExampleEntry) {
  Registry fresh;
  nlohmann::json body = {{"text", "hi"},
                         {"n", 3},
                         {"f", 0.5},
                         {"ok", true},
                         {"no", false},
                         {"nil", nullptr},
                         {"nested", {{"a", "b"}, {"deeper", {{"x", 1.0}}}, {"empty", nlohmann::json::object()}}}};
  auto [out, err] = EncodeFilled(body, fresh);
  ASSERT_FALSE(err) << err.text();
  EXPECT_NE(out.find(Hex("04 74 65 78 74 06 73 74 72 69 6E 67 0C 04 00 02 68 69")),
            std::string::npos);
  auto [back, derr] = DecodeFilled(out);
  ASSERT_FALSE(derr) << derr.text();
  // Integers come back as doubles, so the expected body is adjusted before comparing.
  body["n"] = 3.0;
  EXPECT_EQ(back, body);
  EXPECT_TRUE(back["n"].is_number_float());

  // Lists fail both at the top level and nested, and a non-object body fails too.
  EXPECT_TRUE(EncodeFilled({{"list", {1, 2}}}, fresh).err);
  EXPECT_TRUE(EncodeFilled({{"deep", {{"list", nlohmann::json::array()}}}}, fresh).err);
  EXPECT_TRUE(EncodeFilled(nlohmann::json::array(), fresh).err);
}

// A stream of a struct type whose only field is itself, nested `levels` deep.
std::string SelfNested(size_t levels) {
  std::string s;
  Writer w(&s);
  size_t start = w.BeginMessage();
  w.Int(-64), w.Uint(3), w.Uint(1), w.Uint(2), w.Int(64), w.Byte(0), w.Uint(1), w.Uint(1);
  w.Uint(1), w.Bytes("Self"), w.Uint(1), w.Int(64), w.Byte(0), w.Byte(0), w.Byte(0);
  w.EndMessage(start);
  start = w.BeginMessage();
  w.Int(64);
  // Each 01 opens the Self field one level deeper, and each zero ends one struct. Example: levels
  // 2 gives 01 01 00 00 00.
  s.append(levels, '\x01');
  s.append(levels + 1, '\x00');
  w.EndMessage(start);
  return s;
}

// Runs f on a thread of its own with a stack of the given size.
void OnStackOf(size_t bytes, std::function<void()> f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &f), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(Records, NestingBoundLeavesRoomOnSmallStacks) {
  size_t stack = 128 * 1024;
#if defined(__SANITIZE_ADDRESS__)
  stack *= 8;  // the sanitizer's frames are several times larger
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  stack *= 8;
#endif
#endif
  nlohmann::json deepest = 1.0;
  // Builds an object nested kMaxDepth deep around a number.
  for (int i = 0; i < Reader::kMaxDepth; ++i) deepest = nlohmann::json{{"a", deepest}};
  OnStackOf(stack, [&] {
    // Must decode within the bound on the small stack; 100000 levels must fail with the nesting
    // error instead.
    auto [m, err] = DecodeMessage(SelfNested(Reader::kMaxDepth - 2));
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(DecodeMessage(SelfNested(100000)).err.text(), "gob: nesting too deep");
    auto [bytes, encodeErr] = EncodeFilled(deepest);
    ASSERT_FALSE(encodeErr) << encodeErr.text();
    auto [back, decodeErr] = DecodeFilled(bytes);
    EXPECT_FALSE(decodeErr) << decodeErr.text();
    EXPECT_TRUE(back == deepest);
    nlohmann::json deeper = {{"a", {{"a", deepest}}}};
    // Two more levels than deepest must fail on encode.
    EXPECT_EQ(EncodeFilled(deeper).err.text(), "gob: nesting too deep");
  });
}

TEST(Records, DeepNestingFailsCleanly) {
  // A struct type whose only field is itself, nested far deeper than allowed.
  std::string s;
  Writer w(&s);
  size_t start = w.BeginMessage();
  w.Int(-64), w.Uint(3), w.Uint(1), w.Uint(2), w.Int(64), w.Byte(0), w.Uint(1), w.Uint(1);
  w.Uint(1), w.Bytes("Self"), w.Uint(1), w.Int(64), w.Byte(0), w.Byte(0), w.Byte(0);
  w.EndMessage(start);
  start = w.BeginMessage();
  w.Int(64);
  // The openings have no closing zeros; the stream must still fail with an error and not crash.
  s.append(100000, '\x01');
  w.EndMessage(start);
  EXPECT_TRUE(DecodeMessage(s).err);
}

}  // namespace
}  // namespace gob
