#pragma once
// Lenient readers for JSON from the service: a missing field, a null or a
// field of the wrong type reads as absent instead of throwing.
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

// Parses `text`; absent when it is not valid JSON (never throws).
std::optional<nlohmann::json> parseJson(const std::string& text);

}  // namespace nelvo::platform
