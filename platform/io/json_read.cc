/*
 * Reads typed values out of JSON whose members may be missing, null or of another type, answering
 * with an empty optional when no value fits. The read functions fetch a member through field,
 * which builds on ModelJson::member and treats null as missing, and then convert it. Integer rules
 * differ: asInt also takes text with a fraction or exponent, while the ModelJson conversions
 * accept only whole numbers in text. No state is shared apart from a constant null.
 */
#include "platform/io/json_read.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace nelvo::platform {

namespace {

// The pointer leads into the caller's document and lives no longer than it. A non-object also
// gives nullptr.
const nlohmann::json* field(const nlohmann::json& json, const std::string& key) {
  const nlohmann::json& value = ModelJson::member(json, key);
  return value.is_null() ? nullptr : &value;
}

std::string trimmed(const std::string& s) { return ModelJson::trim(s); }

// Takes the whole trimmed text or nothing: "1e3" gives 1000, while "1-2" passes the character
// check but stops strtod early and is refused.
std::optional<double> parseNumber(const std::string& text) {
  std::string t = trimmed(text);
  if (t.empty()) return std::nullopt;
  // Only plain decimal notation: no hex, no "inf"/"nan".
  for (char c : t)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'))
      return std::nullopt;
  // strtod sets errno only on failure, so an old ERANGE would otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parseInteger(const std::string& text) { return ModelJson::parseDecimal(text); }

// Drops the fraction towards zero, 3.9 to 3 and -3.9 to -3. The range check comes before the cast
// because casting a double that does not fit is undefined.
std::optional<std::int64_t> truncate(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  double t = std::trunc(v);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

}  // namespace

std::optional<std::int64_t> asInt(const nlohmann::json& v) {
  if (v.is_number_integer()) {
    // is_number_integer is true for unsigned values as well, so those above the int64 maximum must
    // be caught here before the cast.
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    return v.get<std::int64_t>();
  }
  if (v.is_number_float()) return truncate(v.get<double>());
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // Whole numbers are tried first because a double is exact only up to 2^53: "9007199254740993"
    // would come back ending in 992. Text such as "3.9" fails here and reaches 3 through
    // parseNumber.
    if (auto i = parseInteger(s)) return i;
    if (auto d = parseNumber(s)) return truncate(*d);
  }
  return std::nullopt;
}

// Integers beyond 2^53 may be rounded; booleans give no value.
std::optional<double> asDouble(const nlohmann::json& v) {
  if (v.is_number()) {
    double d = v.get<double>();
    if (std::isfinite(d)) return d;
    return std::nullopt;
  }
  if (v.is_string()) return parseNumber(v.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::int64_t> readInt(const nlohmann::json& json, const std::string& key) {
  auto* f = field(json, key);
  return f ? asInt(*f) : std::nullopt;
}

std::optional<double> readDouble(const nlohmann::json& json, const std::string& key) {
  auto* f = field(json, key);
  return f ? asDouble(*f) : std::nullopt;
}

// Numbers are not turned into text here, unlike in textOf.
std::optional<std::string> readString(const nlohmann::json& json, const std::string& key) {
  auto* f = field(json, key);
  if (!f || !f->is_string()) return std::nullopt;
  return f->get<std::string>();
}

// Text counts regardless of case and outer spaces, so " TRUE " is true. The numbers 0 and 1, and
// "1" as text, give no value.
std::optional<bool> readBool(const nlohmann::json& json, const std::string& key) {
  auto* f = field(json, key);
  if (!f) return std::nullopt;
  if (f->is_boolean()) return f->get<bool>();
  if (f->is_string()) {
    std::string s = trimmed(f->get<std::string>());
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (s == "true") return true;
    if (s == "false") return false;
  }
  return std::nullopt;
}

std::optional<nlohmann::json> readObject(const nlohmann::json& json, const std::string& key) {
  auto* f = field(json, key);
  if (!f || !f->is_object()) return std::nullopt;
  return *f;
}

std::optional<nlohmann::json> readArray(const nlohmann::json& json, const std::string& key) {
  auto* f = field(json, key);
  if (!f || !f->is_array()) return std::nullopt;
  return *f;
}

// Elements that are not strings are skipped: ["a", 1, "b"] gives a and b. An empty result
// therefore differs from an absent one, which means there was no array.
std::optional<std::vector<std::string>> readStringList(const nlohmann::json& json, const std::string& key) {
  auto* f = field(json, key);
  if (!f || !f->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *f)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Needs lo <= hi, as std::clamp does. On overflow the signs choose the end: 10^13 times 10^6
// exceeds int64, becomes its maximum and then hi.
std::int64_t clampedProduct(std::int64_t value, std::int64_t factor, std::int64_t lo, std::int64_t hi) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(value, factor, &product))
    product = (value < 0) != (factor < 0) ? std::numeric_limits<std::int64_t>::min()
                                          : std::numeric_limits<std::int64_t>::max();
  return std::clamp(product, lo, hi);
}

std::optional<nlohmann::json> parseJson(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a failed parse yields a discarded value. The text "null" parses well and
  // gives a JSON null, not an absent result.
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Strings come first because dump would add quotes and escapes. Fractions, objects and arrays fall
// through to dump.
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

// A null member gives no value, so the text "null" comes back only for a member holding that
// string.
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
  // from_chars does not accept a leading plus.
  if (*begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, out);
  // Both checks are needed: "12abc" parses 12 without error but leaves ptr before end, while a
  // number too large for int64 sets ec.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return out;
}

// Takes no JSON fraction, not even 3.0, and no boolean.
std::optional<std::int64_t> ModelJson::strictInt(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    return value.get<std::int64_t>();
  }
  if (value.is_string()) return parseDecimal(value.get<std::string>());
  return std::nullopt;
}

// Only a JSON number is truncated: 3.9 gives 3, but the text "3.9" goes to parseDecimal and gives
// nothing. Booleans, arrays and objects end there too, and their text form is no decimal.
std::optional<std::int64_t> ModelJson::truncatingInt(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number_integer()) return strictInt(value);
  if (value.is_number_float()) {
    double d = value.get<double>();
    // The bound lies below 2^63, about 9.22e18, so the cast cannot overflow.
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  return parseDecimal(textForm(value));
}

// Blank text gives an empty string, since the second loop stops at b. The casts matter because
// isspace is undefined for negative char values.
std::string ModelJson::trim(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

// Works byte by byte, so multi-byte UTF-8 letters are not converted as characters.
std::string ModelJson::lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string ModelJson::upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Returns a reference into `object`, or to a static null that outlives the call, so do not keep
// the result of passing a temporary. A missing key, an explicit null and a non-object look the
// same to the caller.
const nlohmann::json& ModelJson::member(const nlohmann::json& object, const std::string& key) {
  static const nlohmann::json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

}  // namespace nelvo::platform
