/*
 * Holds at most one registered setter for the process and hands it to the privacy gate on request.
 * A new registration replaces the one before it.
 */
#include "core/navigation/app_entry_router.h"

#include "core/services/foundation/privacy_consent_gate.h"
#include "platform/async/spawn.h"

namespace nelvo {

namespace {
struct Registration {
  std::uint64_t id = 0;
  EntryGateDestinationSetter setter;
};
Registration& current() {
  static auto* r = new Registration();
  return *r;
}
std::uint64_t& nextId() {
  static std::uint64_t id = 1;
  return id;
}
}  // namespace

void AppEntryRouter::goToMain(PrivacyConsentStore& consent, ScreenBuilder buildMain) {
  // The task gets its own copy, so a later unregistration does not empty the setter it holds.
  auto setter = current().setter;
  if (!setter) return;
  platform::spawn(PrivacyConsentGate::setMainOrPrivacy(consent, std::move(buildMain), std::move(setter)));
}

std::uint64_t AppEntryRouter::registerDestinationSetter(EntryGateDestinationSetter setter) {
  const std::uint64_t id = nextId()++;
  current() = Registration{id, std::move(setter)};
  return id;
}

void AppEntryRouter::unregisterDestinationSetter(std::uint64_t id) {
  // With gate 2 registered after gate 1, a late removal of id 1 matches nothing and leaves gate 2
  // in place.
  if (current().id == id) current() = Registration{};
}

bool AppEntryRouter::hasDestinationSetter() { return static_cast<bool>(current().setter); }

}  // namespace nelvo
