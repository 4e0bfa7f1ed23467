#include "base/json_read.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "base/utf8_text.hpp"

namespace razoriv {
namespace {

// Walks the document once before any value is built: counts how deep it
// goes, and, for records, finds repeated keys, which nlohmann's DOM parser
// would silently resolve to the last one. nlohmann's SAX reader is itself
// iterative, so a deep document costs this pass nothing but its stack of
// open objects, and that stops at the limit.
class DocumentCheck : public nlohmann::json_sax<json> {
 public:
  explicit DocumentCheck(bool reject_duplicate_keys) : reject_duplicate_keys_(reject_duplicate_keys) {}

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (!enter()) return false;
    if (reject_duplicate_keys_) keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (reject_duplicate_keys_ && !keys_.back().insert(k).second) {
      error = "duplicate field `" + k + "`";
      return false;
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    if (reject_duplicate_keys_) keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

  std::string error;

 private:
  bool enter() {
    if (++depth_ <= kMaxJsonDepth) return true;
    error = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return false;
  }

  bool reject_duplicate_keys_;
  std::size_t depth_ = 0;
  std::vector<std::set<std::string>> keys_;
};

// Where the NUL at `at` is, by line and column as nlohmann counts them.
std::string trailing_nul_error(std::string_view text, std::size_t at) {
  const std::size_t last_break = text.rfind('\n', at);
  const std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
  const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1) +
         ": syntax error while parsing value - unexpected NUL byte; expected end of input";
}

template <typename Json>
Result<Json> parse_checked(std::string_view text, bool reject_duplicate_keys) {
  // nlohmann skips a UTF-8 byte-order mark; a document is its value with
  // nothing but white space around it.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail("syntax error while parsing value - invalid literal; last read: '<U+FEFF>' (byte-order mark)");
  }
  DocumentCheck check(reject_duplicate_keys);
  if (!json::sax_parse(text.begin(), text.end(), &check, json::input_format_t::json, true)) {
    // nlohmann quotes the bytes it last read, ill-formed ones included.
    return fail(check.error.empty() ? std::string("invalid JSON") : utf8_escaped(check.error));
  }
  // nlohmann's reader takes a NUL byte for the end of the input, wherever
  // the input really ends. Anywhere inside a value it is an error all the
  // same, so a NUL in a document that read is after the value: trailing
  // text like any other.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) return fail(trailing_nul_error(text, nul));
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return fail(utf8_escaped(e.what()));
  }
}

std::string expected_unsigned(std::uint64_t max) {
  return "an integer from 0 to " + std::to_string(max);
}

template <typename U>
Result<U> read_unsigned(const json& v) {
  constexpr auto max = std::numeric_limits<U>::max();
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= max) return static_cast<U>(n);
    return fail("invalid value: " + describe_json(v) + ", expected " + expected_unsigned(max));
  }
  if (v.is_number_integer()) {
    return fail("invalid value: " + describe_json(v) + ", expected " + expected_unsigned(max));
  }
  return fail("invalid type: " + describe_json(v) + ", expected " + expected_unsigned(max));
}

}  // namespace

Result<json> parse_strict(std::string_view text) { return parse_checked<json>(text, true); }

Result<ordered_json> parse_passthrough(std::string_view text) { return parse_checked<ordered_json>(text, false); }

std::string to_pretty_text(const ordered_json& value) {
  return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::string describe_json(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

Result<bool> read_json(const json& v, std::type_identity<bool>) {
  if (!v.is_boolean()) return fail("invalid type: " + describe_json(v) + ", expected a boolean");
  return v.get<bool>();
}

Result<std::string> read_json(const json& v, std::type_identity<std::string>) {
  if (!v.is_string()) return fail("invalid type: " + describe_json(v) + ", expected a string");
  return v.get<std::string>();
}

Result<std::uint8_t> read_json(const json& v, std::type_identity<std::uint8_t>) {
  return read_unsigned<std::uint8_t>(v);
}
Result<std::uint32_t> read_json(const json& v, std::type_identity<std::uint32_t>) {
  return read_unsigned<std::uint32_t>(v);
}
Result<std::uint64_t> read_json(const json& v, std::type_identity<std::uint64_t>) {
  return read_unsigned<std::uint64_t>(v);
}

Result<json> read_json(const json& v, std::type_identity<json>) { return v; }

FieldReader::FieldReader(const json& value, std::string_view record_name) : value_(value) {
  if (!value_.is_object()) {
    error_ = "invalid type: " + describe_json(value_) + ", expected struct " + std::string(record_name);
  }
}

const json* FieldReader::find(std::string_view key) const {
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

}  // namespace razoriv
