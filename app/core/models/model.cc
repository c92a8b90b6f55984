/*
 * Renders a JSON value as the readable one-line text a record shows, descending through lists and
 * maps so that nested values follow the same rules.
 */
#include "core/models/model.h"

namespace nelvo {

std::string Model::textOf(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "null";
  if (value.is_array()) {
    std::string out = "[";
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ", ";
      first = false;
      out += textOf(element);
    }
    return out + "]";
  }
  if (value.is_object()) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, element] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += key + ": " + textOf(element);
    }
    return out + "}";
  }
  // Numbers and booleans end up here, since their JSON spelling is already the wanted text.
  return value.dump();
}

std::string Model::toString() const { return textOf(textJson()); }

}  // namespace nelvo
