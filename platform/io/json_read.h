#pragma once
// The one set of JSON readers for what the service sends and what we store.
//
// Lenient field readers: a missing field, a null or a field of the wrong type
// reads as absent instead of throwing.
//
//  readInt     an integer, a finite float (truncated toward zero) or a string
//              holding a number ("42", " 7 ", "3.9" -> 3)
//  readDouble  any number or a string holding a finite number
//  readString  a string only
//  readBool    true/false, or the strings "true"/"false" (any case)
// Every reader also gives absent when `json` is not an object.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nelvo::platform {

std::optional<std::int64_t> readInt(const nlohmann::json& json, const std::string& key);
std::optional<double> readDouble(const nlohmann::json& json, const std::string& key);
std::optional<std::string> readString(const nlohmann::json& json, const std::string& key);
std::optional<bool> readBool(const nlohmann::json& json, const std::string& key);
// The field when it is an object / an array.
std::optional<nlohmann::json> readObject(const nlohmann::json& json, const std::string& key);
std::optional<nlohmann::json> readArray(const nlohmann::json& json, const std::string& key);
// The string elements of an array field (other elements are skipped).
std::optional<std::vector<std::string>> readStringList(const nlohmann::json& json, const std::string& key);

// Conversions of a single value with the same rules.
std::optional<std::int64_t> asInt(const nlohmann::json& value);
std::optional<double> asDouble(const nlohmann::json& value);

// `value * factor` kept within [lo, hi], without overflowing on the way: a
// count of seconds from the service or a file becomes milliseconds here.
std::int64_t clampedProduct(std::int64_t value, std::int64_t factor, std::int64_t lo, std::int64_t hi);

// Parses `text`; absent when it is not valid JSON (never throws).
std::optional<nlohmann::json> parseJson(const std::string& text);

// Value rules of the records read from the service's answers, where a field's
// text form or a strict integer is what the record keeps.
class ModelJson {
 public:
  // Text form of a value: a string as it is, a number in decimal, true/false,
  // null as "null", anything else as compact JSON.
  static std::string textForm(const nlohmann::json& value);
  // Text form of a member; absent when missing or null.
  static std::optional<std::string> textOf(const nlohmann::json& object, const std::string& key);
  // An integer as it is, a decimal text parsed (surrounding blanks allowed),
  // anything else none. Floats are not integers here.
  static std::optional<std::int64_t> strictInt(const nlohmann::json& value);
  // An integer as it is, another number truncated, otherwise the text form
  // parsed as a decimal integer.
  static std::optional<std::int64_t> truncatingInt(const nlohmann::json& value);
  // A whole decimal integer text ("-12", " 7 ", "+3"), none otherwise.
  static std::optional<std::int64_t> parseDecimal(const std::string& text);
  static std::string trim(const std::string& text);
  static std::string lower(std::string text);
  static std::string upper(std::string text);
  // The member, or null when `object` is not an object or lacks it.
  static const nlohmann::json& member(const nlohmann::json& object, const std::string& key);
};

}  // namespace nelvo::platform

namespace nelvo {
using platform::ModelJson;
}  // namespace nelvo
