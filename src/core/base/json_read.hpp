#pragma once

// Strict reading of the JSON records the launcher exchanges and stores.
// nlohmann's defaults are looser than the launcher's rules (it keeps the last
// of two equal keys, converts numbers freely), so every record goes through
// these helpers instead of get<T>().

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace razoriv {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// The most arrays and objects one document may hold open at a time. No
// record of the launcher's comes near it; a deeper value is refused while it
// is read, before it exists, because nlohmann copies, compares and prints
// recursively and a document a hundred thousand levels deep would end the
// process on the first of those.
inline constexpr std::size_t kMaxJsonDepth = 512;

// One JSON value with nothing but white space around it (a NUL byte after
// it is trailing text, not an end); a key given twice in any object, at any
// depth, is an error, and so is nesting deeper than kMaxJsonDepth.
[[nodiscard]] Result<json> parse_strict(std::string_view text);

// The same reading for a document the launcher hands on without knowing its
// shape (the news): the keys keep the sender's order and a repeated key is
// not an error (the last one counts), but the depth is limited all the same.
[[nodiscard]] Result<ordered_json> parse_passthrough(std::string_view text);

// Two-space pretty print without a final line feed, the layout of every
// stored file.
std::string to_pretty_text(const ordered_json& value);

// "string \"5\"", "integer `300`", ... for mismatch reasons.
std::string describe_json(const json& value);

[[nodiscard]] Result<bool> read_json(const json& v, std::type_identity<bool>);
[[nodiscard]] Result<std::string> read_json(const json& v, std::type_identity<std::string>);
[[nodiscard]] Result<std::uint8_t> read_json(const json& v, std::type_identity<std::uint8_t>);
[[nodiscard]] Result<std::uint32_t> read_json(const json& v, std::type_identity<std::uint32_t>);
[[nodiscard]] Result<std::uint64_t> read_json(const json& v, std::type_identity<std::uint64_t>);
[[nodiscard]] Result<json> read_json(const json& v, std::type_identity<json>);

template <typename T>
[[nodiscard]] Result<T> read_value(const json& v) {
  return read_json(v, std::type_identity<T>{});
}

template <typename T>
[[nodiscard]] Result<std::vector<T>> read_json(const json& v, std::type_identity<std::vector<T>>) {
  if (!v.is_array()) return fail("invalid type: " + describe_json(v) + ", expected a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto item = read_value<T>(v[i]);
    if (!item) return fail("element " + std::to_string(i) + ": " + item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

// Reads the fields of one record in order and keeps the first failure, so a
// record reader is a flat list of fields instead of a ladder of checks.
class FieldReader {
 public:
  FieldReader(const json& value, std::string_view record_name);

  template <typename T>
  FieldReader& required(std::string_view key, T& out) {
    if (error_) return *this;
    const json* v = find(key);
    if (!v) {
      error_ = "missing field `" + std::string(key) + "`";
      return *this;
    }
    store(key, read_value<T>(*v), out);
    return *this;
  }

  // Absent takes the default; null is a type error like any other.
  template <typename T>
  FieldReader& defaulted(std::string_view key, T& out, T fallback) {
    if (error_) return *this;
    const json* v = find(key);
    if (!v) {
      out = std::move(fallback);
      return *this;
    }
    store(key, read_value<T>(*v), out);
    return *this;
  }

  // Absent or null both give no value.
  template <typename T>
  FieldReader& optional(std::string_view key, std::optional<T>& out) {
    if (error_) return *this;
    const json* v = find(key);
    if (!v || v->is_null()) {
      out.reset();
      return *this;
    }
    T value{};
    store(key, read_value<T>(*v), value);
    if (!error_) out = std::move(value);
    return *this;
  }

  [[nodiscard]] const std::optional<std::string>& error() const { return error_; }

  // The record read, or the first failure met while reading it.
  template <typename T>
  [[nodiscard]] Result<T> finish(T record) const {
    if (error_) return fail(*error_);
    return record;
  }

 private:
  const json* find(std::string_view key) const;

  template <typename T>
  void store(std::string_view key, Result<T> r, T& out) {
    if (r) {
      out = std::move(*r);
    } else {
      error_ = "field `" + std::string(key) + "`: " + r.error();
    }
  }

  const json& value_;
  std::optional<std::string> error_;
};

}  // namespace razoriv
