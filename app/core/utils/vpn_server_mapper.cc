/*
 * Builds a new runtime record from a catalogue row by plain assignment and leaves the row
 * untouched. A field added to both types reaches the record only through a line of its own here;
 * the compiler doesn't report a missing one.
 */
#include "core/utils/vpn_server_mapper.h"

namespace nelvo {

Server VpnServerMapper::toServer(const VpnServer& row) {
  Server s;
  s.id = row.id;
  s.name = row.name;
  s.country = row.country;
  s.city = row.city;
  s.flag = row.flag;
  s.flagUrl = row.flagUrl;
  s.alias = row.alias;
  s.isActive = row.isActive;
  s.ping = row.pingMs;
  s.hostname = row.hostname;
  s.ipAddress = row.ipAddress;
  s.countryCode = row.countryCode;
  s.port = row.port;
  s.protocol = row.protocol;
  s.loadPercentage = row.loadPercentage;
  s.loadStatus = row.loadStatus;
  s.statusColor = row.statusColor;
  s.maxConnections = row.maxConnections;
  s.currentConnections = row.currentConnections;
  s.features = row.features;
  s.source = row.source;
  // The catalogue row carries no tier yet: the record's tier stays absent.
  return s;
}

}  // namespace nelvo
