#pragma once
// Value rules shared by the records read from the service's answers.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace nelvo {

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
  // A whole decimal integer text ("-12", " 7 "), none otherwise.
  static std::optional<std::int64_t> parseDecimal(const std::string& text);
  static std::string trim(const std::string& text);
  static std::string lower(std::string text);
  static std::string upper(std::string text);
  // The member, or null when `object` is not an object or lacks it.
  static const nlohmann::json& member(const nlohmann::json& object, const std::string& key);
};

}  // namespace nelvo
