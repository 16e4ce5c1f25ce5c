#include "common/json/bounded.h"

#include <cstddef>

namespace json_bounded {

namespace {

using nlohmann::json;

// nlohmann's value builder, stopping at the first array or object nested
// too deep, and making every number a double when asked. Its parser with a
// callback could do both, but at the end of every array and object it walks
// the enclosing one for values the callback dropped: an array of n empty
// objects costs n * n / 2 steps, minutes of the fetch for one body of a few
// megabytes. This one does a fixed amount of work per value.
class Builder : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  Builder(json& result, bool doubles) : json_sax_dom_parser(result, /*allow_exceptions_=*/true), doubles_(doubles) {}

  bool number_integer(json::number_integer_t n) {
    return doubles_ ? number_float(static_cast<double>(n), {}) : json_sax_dom_parser::number_integer(n);
  }
  bool number_unsigned(json::number_unsigned_t n) {
    return doubles_ ? number_float(static_cast<double>(n), {}) : json_sax_dom_parser::number_unsigned(n);
  }
  bool start_object(std::size_t size) { return enter() && json_sax_dom_parser::start_object(size); }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool start_array(std::size_t size) { return enter() && json_sax_dom_parser::start_array(size); }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }

  bool too_deep() const { return too_deep_; }

 private:
  // depth_ is the number of arrays and objects around the one that starts.
  bool enter() {
    if (depth_ >= kMaxDepth) {
      too_deep_ = true;
      return false;  // ends the parse here
    }
    ++depth_;
    return true;
  }

  const bool doubles_;
  int depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

Result<json> Parse(std::string_view text, bool doubles) {
  Result<json> r;
  try {
    Builder builder(r.value, doubles);
    const bool whole = json::sax_parse(text.begin(), text.end(), &builder);
    if (builder.too_deep()) {
      r.value = json();
      r.err = Error::New("json: nesting too deep");
    } else if (!whole) {  // the builder throws for every other failure
      r.value = json();
      r.err = Error::New("json: parse failed");
    }
  } catch (const json::exception& e) {
    r.value = json();
    r.err = Error::New(e.what());
  }
  return r;
}

}  // namespace json_bounded
