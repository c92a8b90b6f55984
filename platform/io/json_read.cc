#include "platform/io/json_read.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace nelvo::platform {

namespace {

const nlohmann::json* field(const nlohmann::json& json, const std::string& key) {
  if (!json.is_object()) return nullptr;
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

std::optional<double> parseNumber(const std::string& text) {
  std::string t = trimmed(text);
  if (t.empty()) return std::nullopt;
  // Only plain decimal notation: no hex, no "inf"/"nan".
  for (char c : t)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'))
      return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parseInteger(const std::string& text) {
  std::string t = trimmed(text);
  if (t.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (end == t.c_str() + t.size() && errno == 0) return static_cast<std::int64_t>(v);
  return std::nullopt;
}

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
    if (auto i = parseInteger(s)) return i;
    if (auto d = parseNumber(s)) return truncate(*d);
  }
  return std::nullopt;
}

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

std::optional<std::string> readString(const nlohmann::json& json, const std::string& key) {
  auto* f = field(json, key);
  if (!f || !f->is_string()) return std::nullopt;
  return f->get<std::string>();
}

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

std::optional<std::vector<std::string>> readStringList(const nlohmann::json& json, const std::string& key) {
  auto* f = field(json, key);
  if (!f || !f->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *f)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::optional<nlohmann::json> parseJson(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

}  // namespace nelvo::platform
