#pragma once
// The connection input: what the connection control hands the platform VPN
// service for one connect. The engine reads `config`, `username`, `password`
// and `serverAlias`; the other fields are the caller's own bookkeeping.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace nelvo {

struct VpnConfig {
  std::optional<std::string> name;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> config;
  std::optional<std::string> serverId;
  std::optional<std::string> serverAlias;
  std::optional<std::string> countryName;

  // "name", "username", "config", "serverId", "serverAlias", "countryName"
  // in this order (absent values as null); never the password.
  nlohmann::ordered_json toJson() const;
  // Text form; the password is never part of it.
  std::string toString() const;
};

}  // namespace nelvo
