#pragma once
// The runtime record of one server: the catalogue row it was made from, and
// what the VPN runtime adds to it. Two records are equal when their ids are
// equal; the hash follows the id alone.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/models/vpn_server.h"

namespace nelvo {

struct Server : VpnServer {
  // A record built field by field (a selection event, a stored connection)
  // starts without a flag; rows from the catalogue bring theirs.
  Server() { flag.clear(); }
  // The one place a runtime record is made from a catalogue row.
  explicit Server(VpnServer row) : VpnServer(std::move(row)) {}

  // The service's tier of this server; the catalogue does not carry one yet.
  OptionalText tier;

  // Keys in field order, absent values as null; "source" and "tier" only when present.
  nlohmann::ordered_json toJson() const;
  bool isPartner() const;
  std::string toString() const;

  bool operator==(const Server& other) const { return id == other.id; }
};

}  // namespace nelvo

template <>
struct std::hash<nelvo::Server> {
  std::size_t operator()(const nelvo::Server& s) const noexcept { return std::hash<std::string>()(s.id); }
};
