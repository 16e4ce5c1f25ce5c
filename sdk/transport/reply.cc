#include "sdk/transport/reply.h"

#include <nlohmann/json.hpp>

#include "common/logger/format.h"

namespace sdk {

namespace {

using json = nlohmann::json;

// Reads the reply's fields into a record; remembers the first type error
// and goes on with the other fields.
class Decoder {
 public:
  Decoder(std::string_view text, const char* record) : record_(record) {
    try {
      root_ = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
      // Not JSON, or a number beyond the double range (an out_of_range, not
      // a parse_error). Drop the library's "[json.exception.parse_error.101] " tag.
      std::string_view what = e.what();
      size_t tag = what.find("] ");
      err_ = Error::New(std::string(tag == std::string_view::npos ? what : what.substr(tag + 2)));
      return;
    }
    parsed_ = true;
    if (!root_.is_null() && !root_.is_object()) {
      const char* got = root_.is_number() ? "number" : root_.type_name();
      err_ = Error::New(logger::Format("json: cannot unmarshal %s into value of type %s", got, record_));
    }
  }

  // The object to read fields from, or nullptr.
  const json* root() const { return parsed_ && root_.is_object() ? &root_ : nullptr; }

  void Int(const json* obj, const char* key, int64_t& field) {
    const json* v = Field(obj, key);
    if (v == nullptr) return;
    // Unsigned values past int64 are number_unsigned; like any mismatch they
    // leave the field as it was.
    if (v->is_number_integer() && (!v->is_number_unsigned() || v->get<uint64_t>() <= INT64_MAX)) {
      field = v->get<int64_t>();
      return;
    }
    Mismatch(*v, key, "int64");
  }

  void Text(const json* obj, const char* key, std::string& field) {
    const json* v = Field(obj, key);
    if (v == nullptr) return;
    if (v->is_string()) {
      field = v->get<std::string>();
      return;
    }
    Mismatch(*v, key, "string");
  }

  void Texts(const json* obj, const char* key, std::vector<std::string>& field) {
    const json* v = Field(obj, key);
    if (v == nullptr) return;
    if (!v->is_array()) {
      Mismatch(*v, key, "[]string");
      return;
    }
    std::vector<std::string> list;
    for (const auto& e : *v) {
      if (e.is_string()) {
        list.push_back(e.get<std::string>());
      } else {
        list.emplace_back();
        if (!e.is_null()) Mismatch(e, key, "string");
      }
    }
    field = std::move(list);
  }

  // The object under key, or nullptr when missing, null or not an object.
  const json* Object(const json* obj, const char* key) {
    const json* v = Field(obj, key);
    if (v == nullptr) return nullptr;
    if (v->is_object()) return v;
    Mismatch(*v, key, "object");
    return nullptr;
  }

  Error err() const { return err_; }

 private:
  static const json* Field(const json* obj, const char* key) {
    if (obj == nullptr) return nullptr;
    auto it = obj->find(key);
    if (it == obj->end() || it->is_null()) return nullptr;
    return &*it;
  }

  void Mismatch(const json& v, const char* key, const char* want) {
    if (err_) return;
    const char* got = v.is_number() ? "number" : v.type_name();
    err_ = Error::New(logger::Format("json: cannot unmarshal %s into %s field %s of type %s", got,
                                     record_, key, want));
  }

  const char* record_;
  json root_;
  bool parsed_ = false;
  Error err_;
};

}  // namespace

Error DecodeReply(std::string_view text, StrData& record) {
  Decoder d(text, "StrData");
  d.Int(d.root(), "code", record.Code);
  d.Text(d.root(), "data", record.Data);
  d.Text(d.root(), "message", record.Message);
  return d.err();
}

Error DecodeReply(std::string_view text, StrsData& record) {
  Decoder d(text, "StrsData");
  d.Int(d.root(), "code", record.Code);
  d.Texts(d.root(), "data", record.Data);
  d.Text(d.root(), "message", record.Message);
  return d.err();
}

Error DecodeReply(std::string_view text, StatusData& record) {
  Decoder d(text, "StatusData");
  d.Int(d.root(), "code", record.Code);
  d.Int(d.Object(d.root(), "data"), "timestamp", record.Data.Timestamp);
  d.Text(d.root(), "message", record.Message);
  return d.err();
}

}  // namespace sdk
