// The C++ side of the gob interoperability test.
//
//   peer write DIR   writes cc_*.gob with the library's encoders
//   peer check DIR   decodes go_*.gob with the library's decoders and compares
//                    them with the values that the Go peer wrote
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/gob/records.h"

namespace {

message::Message ExpectedMessage() {
  message::Message m;
  m.ID = "id1";
  m.Group = "g1";
  m.Sender = "u1";
  m.Genre = "text";
  m.Secret = "sec";
  m.Meta = R"({"m":1})";
  m.body() = {{"u1", std::string("\x01\x02", 2)}, {"u2", std::string(200, '\xA5')}, {"empty", ""}};
  m.Time = 1700000000123456789;
  return m;
}

message::Message ExpectedEmptyBody() {
  message::Message m;
  m.ID = "x";
  m.body();
  return m;
}

message::Message ExpectedNoBody() {
  message::Message m;
  m.ID = "y";
  m.Time = -7;
  return m;
}

gob::Int64Map ExpectedReads() {
  return {{"g1", 1700000000000000000}, {"g2", -1}, {"", 0}, {"big", int64_t{1} << 62}};
}

gob::PuttingTable ExpectedPutting() {
  return {{"m1", gob::PuttingEntry{"g1", "1700000000000000000", 1}},
          {"m2", gob::PuttingEntry{"", "", 3}},
          {"m3", gob::PuttingEntry{}}};
}

nlohmann::json ExpectedFilled() {
  return {{"text", "hi"}, {"n", 3.5},     {"ok", true}, {"no", false},
          {"nil", nullptr}, {"zero", 0.0}, {"s", ""},
          {"nested", {{"a", "b"}, {"deep", {{"x", 1.0}}}, {"e", nlohmann::json::object()}}}};
}

bool failed = false;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const std::string& path, const Result<std::string>& r) {
  if (r.err) {
    std::fprintf(stderr, "peer: encode %s: %s\n", path.c_str(), r.err.text().c_str());
    failed = true;
    return;
  }
  std::ofstream(path, std::ios::binary) << r.value;
}

template <typename T>
void Check(const std::string& name, const Result<T>& got, const T& want) {
  if (got.err) {
    std::fprintf(stderr, "peer: decode %s: %s\n", name.c_str(), got.err.text().c_str());
    failed = true;
  } else if (!(got.value == want)) {
    std::fprintf(stderr, "peer: %s decoded to another value\n", name.c_str());
    failed = true;
  } else {
    std::printf("c++ decoded %s\n", name.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: peer write|check DIR\n");
    return 2;
  }
  std::string mode = argv[1], dir = std::string(argv[2]) + "/";
  if (mode == "write") {
    Write(dir + "cc_message.gob", gob::EncodeMessage(ExpectedMessage()));
    Write(dir + "cc_empty_body.gob", gob::EncodeMessage(ExpectedEmptyBody()));
    Write(dir + "cc_no_body.gob", gob::EncodeMessage(ExpectedNoBody()));
    Write(dir + "cc_reads.gob", gob::EncodeInt64Map(ExpectedReads()));
    Write(dir + "cc_newer.gob", gob::EncodeInt64Map(ExpectedReads()));
    Write(dir + "cc_putting.gob", gob::EncodePutting(ExpectedPutting()));
    Write(dir + "cc_filled.gob", gob::EncodeFilled(ExpectedFilled()));
  } else if (mode == "check") {
    auto decode = [&](const char* name) { return gob::DecodeMessage(Read(dir + name)); };
    Check("go_message.gob", decode("go_message.gob"), ExpectedMessage());
    Check("go_message_v2.gob", decode("go_message_v2.gob"), ExpectedMessage());
    Check("go_empty_body.gob", decode("go_empty_body.gob"), ExpectedEmptyBody());
    Check("go_no_body.gob", decode("go_no_body.gob"), ExpectedNoBody());
    Check("go_reads.gob", gob::DecodeInt64Map(Read(dir + "go_reads.gob")), ExpectedReads());
    Check("go_newer.gob", gob::DecodeInt64Map(Read(dir + "go_newer.gob")), ExpectedReads());
    Check("go_putting.gob", gob::DecodePutting(Read(dir + "go_putting.gob")), ExpectedPutting());
    Check("go_filled.gob", gob::DecodeFilled(Read(dir + "go_filled.gob")), ExpectedFilled());
  } else {
    std::fprintf(stderr, "peer: unknown mode %s\n", mode.c_str());
    return 2;
  }
  return failed ? 1 : 0;
}
