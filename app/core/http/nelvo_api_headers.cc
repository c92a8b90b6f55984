/*
 * Builds ordered header lists for REST requests on a map that compares names without regard to
 * case. The json builders set their fixed headers first and apply the caller's extras through the
 * same set call, so an extra overwrites a header of the same name and otherwise goes to the end.
 */
#include "core/http/nelvo_api_headers.h"

#include <strings.h>

namespace nelvo {

void HeaderMap::set(const std::string& name, const std::string& value) {
  for (auto& [n, v] : entries_) {
    if (strcasecmp(n.c_str(), name.c_str()) == 0) {
      // The first spelling of the name stays: "accept" set after "Accept" changes the value alone.
      v = value;
      return;
    }
  }
  entries_.emplace_back(name, value);
}

const std::string* HeaderMap::find(const std::string& name) const {
  for (auto& [n, v] : entries_)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return &v;
  return nullptr;
}

HeaderMap NelvoApiHeaders::json(const HeaderMap& extra) {
  HeaderMap h;
  h.set("X-Client", "mobile");
  h.set("User-Agent", "NelvoVPN-Mobile");
  h.set("Accept", "application/json");
  for (auto& [n, v] : extra.entries()) h.set(n, v);
  return h;
}

HeaderMap NelvoApiHeaders::jsonWithBody(const HeaderMap& extra) {
  HeaderMap h = json();
  h.set("Content-Type", "application/json");
  for (auto& [n, v] : extra.entries()) h.set(n, v);
  return h;
}

HeaderMap NelvoApiHeaders::bearer(const std::string& token, bool withJsonBody) {
  HeaderMap auth;
  // Passed on as an extra, so Authorization follows the fixed headers here.
  auth.set("Authorization", "Bearer " + token);
  return withJsonBody ? jsonWithBody(auth) : json(auth);
}

HeaderMap NelvoApiHeaders::bearerOnly(const std::string& token, bool withJsonBody) {
  HeaderMap h;
  h.set("Authorization", "Bearer " + token);
  h.set("User-Agent", "NelvoVPN-Mobile");
  h.set("Accept", "application/json");
  if (withJsonBody) h.set("Content-Type", "application/json");
  return h;
}

}  // namespace nelvo
