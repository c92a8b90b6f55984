/*
 * Turns loosely typed JSON members into C++ values and reports a value that does not fit as an
 * empty optional. Lookups go through `member`, which hands out a null for whatever is absent, so a
 * reader can be applied to its result without a check in between. The integer readers differ in
 * what they accept but share `parseDecimal` for text.
 */
#include "core/models/model_json.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace nelvo {

std::string ModelJson::textForm(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) {
    return value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                      : std::to_string(value.get<std::int64_t>());
  }
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_null()) return "null";
  return value.dump();
}

std::optional<std::string> ModelJson::textOf(const nlohmann::json& object, const std::string& key) {
  const auto& v = member(object, key);
  if (v.is_null()) return std::nullopt;
  return textForm(v);
}

std::optional<std::int64_t> ModelJson::parseDecimal(const std::string& raw) {
  std::string text = trim(raw);
  if (text.empty()) return std::nullopt;
  std::int64_t out = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // std::from_chars takes a minus sign but no plus, so a leading plus is stepped over: "+7" gives
  // 7.
  if (*begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, out);
  // The whole text must be consumed, so "12abc" and "1.5" give none, as does a number beyond 64
  // bits.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return out;
}

std::optional<std::int64_t> ModelJson::strictInt(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      auto u = value.get<std::uint64_t>();
      // An unsigned value above 2^63 - 1 has no signed counterpart and would come out negative
      // from the cast.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    return value.get<std::int64_t>();
  }
  if (value.is_string()) return parseDecimal(value.get<std::string>());
  return std::nullopt;
}

std::optional<std::int64_t> ModelJson::truncatingInt(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number_integer()) return strictInt(value);
  if (value.is_number_float()) {
    double d = value.get<double>();
    // Casting a double outside the 64-bit range is undefined; 9.0e18 lies a little under 2^63,
    // about 9.22e18.
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  // The number 3.7 was truncated to 3 above, but the text "3.7" gives none here, and so does a
  // boolean.
  return parseDecimal(textForm(value));
}

std::string ModelJson::trim(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

std::string ModelJson::lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string ModelJson::upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

const nlohmann::json& ModelJson::member(const nlohmann::json& object, const std::string& key) {
  // Static, because the function returns a reference that must outlive the call.
  static const nlohmann::json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

}  // namespace nelvo
