/*
 * Reads messages, error codes, validation errors and suggestions out of account API reply bodies.
 * The extract methods parse the body afresh through decodeObject and answer unusable input with a
 * default text, none or an empty list; the two list readers take a value already parsed. No state
 * is kept, so calls can come in any order.
 */
#include "core/services/account/account_auth_response_parser.h"

#include "platform/io/json_read.h"

namespace nelvo {

using nlohmann::json;

namespace {
std::optional<json> decodeObject(const std::string& body) {
  // The false turns parse exceptions off, so bad input comes back as a discarded value that must
  // be tested. An array such as [1] is refused too, because callers look up keys.
  auto v = json::parse(body, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}
}  // namespace

std::string AccountAuthResponseParser::extractMessage(const std::string& body) {
  auto o = decodeObject(body);
  if (o && o->contains("message") && (*o)["message"].is_string()) return (*o)["message"].get<std::string>();
  return "Request failed";
}

std::optional<std::string> AccountAuthResponseParser::extractErrorCode(const std::string& body) {
  auto o = decodeObject(body);
  if (!o) return std::nullopt;
  // A non-string error_code, such as the number 422, is passed over and error is tried next.
  if (o->contains("error_code") && (*o)["error_code"].is_string()) return (*o)["error_code"].get<std::string>();
  if (o->contains("error") && (*o)["error"].is_string()) return (*o)["error"].get<std::string>();
  return std::nullopt;
}

std::optional<ValidationErrors> AccountAuthResponseParser::extractValidationErrors(const std::string& body) {
  auto o = decodeObject(body);
  if (!o || !o->contains("errors") || !(*o)["errors"].is_object()) return std::nullopt;
  ValidationErrors out;
  for (auto it = (*o)["errors"].begin(); it != (*o)["errors"].end(); ++it) {
    // One entry that is not an array voids the whole result, including fields already collected.
    // An empty errors object gives an empty result, which differs from none.
    if (!it.value().is_array()) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& e : it.value()) texts.push_back(ModelJson::textForm(e));
    out.emplace_back(it.key(), std::move(texts));
  }
  return out;
}

std::vector<std::string> AccountAuthResponseParser::extractUsernameSuggestions(const std::string& body) {
  auto o = decodeObject(body);
  if (!o) return {};
  auto top = stringList(ModelJson::member(*o, "suggestions"));
  // The nested list under data is read only when the top level yields no non-empty text.
  if (!top.empty()) return top;
  const json& data = ModelJson::member(*o, "data");
  if (data.is_object()) return stringList(ModelJson::member(data, "suggestions"));
  return {};
}

std::vector<std::string> AccountAuthResponseParser::stringList(const json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& e : value) {
    auto t = ModelJson::textForm(e);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// Unlike stringList this keeps empty texts, so three entries in give three out, in the same
// positions.
std::vector<std::string> AccountAuthResponseParser::parseNextSteps(const json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& e : value) out.push_back(ModelJson::textForm(e));
  return out;
}

}  // namespace nelvo
