#pragma once
// The base of the plain records of the VPN connection. A record gives its
// fields as a JSON map; its text form is that map written as
// "{key: value, …}" in the map's order, which is what logs and test failures
// show. The text form is built from `textJson`, which a record overrides to
// keep a secret or bulky field out of everything that may be logged.
#include <string>

#include <nlohmann/json.hpp>

namespace nelvo {

class Model {
 public:
  virtual ~Model() = default;

  virtual nlohmann::ordered_json toJson() const = 0;
  std::string toString() const;

  // Writes one JSON value the way the text form shows it: text unquoted,
  // null as "null", lists as "[a, b]" and maps as "{k: v}".
  static std::string textOf(const nlohmann::ordered_json& value);

  // A record's equality is its fields'; the base adds nothing to compare.
  bool operator==(const Model&) const = default;

 protected:
  Model() = default;
  Model(const Model&) = default;
  Model& operator=(const Model&) = default;
  Model(Model&&) = default;
  Model& operator=(Model&&) = default;

  // The map the text form shows; the serialised form unless overridden.
  virtual nlohmann::ordered_json textJson() const { return toJson(); }
};

}  // namespace nelvo
