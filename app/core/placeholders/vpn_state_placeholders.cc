/*
 * Gives each type one shared object, built on the first instance() call and kept until normal
 * exit. Callers get a reference and must not delete it.
 */
#include "core/placeholders/vpn_state_placeholders.h"

namespace nelvo::placeholders {

PlaceholderServerRowLookup& PlaceholderServerRowLookup::instance() {
  static PlaceholderServerRowLookup lookup;
  return lookup;
}

PlaceholderConnectEventPublisher& PlaceholderConnectEventPublisher::instance() {
  static PlaceholderConnectEventPublisher publisher;
  return publisher;
}

PlaceholderSwitchEventPublisher& PlaceholderSwitchEventPublisher::instance() {
  static PlaceholderSwitchEventPublisher publisher;
  return publisher;
}

}  // namespace nelvo::placeholders
