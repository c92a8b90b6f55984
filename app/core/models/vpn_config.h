#pragma once
// The connection input: what the connection control hands the platform VPN
// service for one connect. The engine reads `config`, `username`, `password`
// and `serverAlias`; the other fields are the caller's own bookkeeping.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/models/model.h"

namespace nelvo {

struct VpnConfig : Model {
  VpnConfig() = default;
  VpnConfig(std::optional<std::string> name, std::optional<std::string> username, std::optional<std::string> password,
            std::optional<std::string> config, std::optional<std::string> serverId,
            std::optional<std::string> serverAlias, std::optional<std::string> countryName)
      : name(std::move(name)),
        username(std::move(username)),
        password(std::move(password)),
        config(std::move(config)),
        serverId(std::move(serverId)),
        serverAlias(std::move(serverAlias)),
        countryName(std::move(countryName)) {}

  std::optional<std::string> name;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> config;
  std::optional<std::string> serverId;
  std::optional<std::string> serverAlias;
  std::optional<std::string> countryName;

  // "name", "username", "config", "serverId", "serverAlias", "countryName"
  // in this order (absent values as null); never the password.
  nlohmann::ordered_json toJson() const override;

 protected:
  // The text form shows the profile text only as its length: a profile can
  // carry inline keys, and the text form ends up in logs.
  nlohmann::ordered_json textJson() const override;
};

}  // namespace nelvo
