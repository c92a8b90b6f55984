/*
 * Relays the switch store's changes to this object's own listeners until dispose drops the
 * subscription; the store must outlive it.
 */
#include "core/providers/server_switch_state_provider.h"

namespace nelvo {

ServerSwitchStateProvider::ServerSwitchStateProvider(ServerSwitchStateStore& store)
    : store_(&store), storeListener_(store.addListener([this] { notifyListeners(); })) {}

ServerSwitchStateProvider::~ServerSwitchStateProvider() { dispose(); }

void ServerSwitchStateProvider::dispose() { storeListener_.reset(); }

}  // namespace nelvo
