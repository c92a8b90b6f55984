#pragma once
// Small text helpers shared by the application and the kill switch's root
// helper, so header-only and standard library only. Whitespace is ASCII
// (" \t\n\r\f\v", what isspace means in the C locale) whatever locale the
// process runs in: the texts read here are tool output, protocol lines and
// settings, never prose.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nelvo::text {

inline constexpr std::string_view kAsciiWhitespace = " \t\n\r\f\v";

// `s` without leading and trailing whitespace (a view into `s`).
inline std::string_view trimView(std::string_view s) {
  const auto first = s.find_first_not_of(kAsciiWhitespace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kAsciiWhitespace) - first + 1);
}

inline std::string trim(std::string_view s) { return std::string(trimView(s)); }

// A decimal integer that fills the whole trimmed text ("-5", " 42 "); none for
// an empty text, a sign alone, trailing characters or an overflow.
inline std::optional<std::int64_t> parseInt64(std::string_view s) {
  s = trimView(s);
  if (s.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// `s` with ASCII letters in lower case; other bytes (UTF-8 included) stay as
// they are, whatever locale the process runs in.
inline std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// `s` with ASCII letters in upper case; other bytes stay as they are.
inline std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

inline bool contains(std::string_view line, std::string_view pattern) {
  return line.find(pattern) != std::string_view::npos;
}

// Whether `line` contains any of `patterns` (a range of string views).
template <typename Patterns>
bool containsAny(std::string_view line, const Patterns& patterns) {
  for (std::string_view p : patterns)
    if (contains(line, p)) return true;
  return false;
}

// `items` one after another with `separator` between them.
inline std::string join(const std::vector<std::string>& items, std::string_view separator = ",") {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

inline std::string joinInts(const std::vector<int>& items, std::string_view separator = ",") {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += std::to_string(items[i]);
  }
  return out;
}

inline const char* trueFalse(bool value) { return value ? "true" : "false"; }

}  // namespace nelvo::text
