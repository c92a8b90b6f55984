/*
 * Defines the shared provider slot, empty until some code assigns it.
 */
#include "core/services/vpn/vpn_connection_context.h"

namespace nelvo {

std::function<std::optional<Server>()> VpnConnectionContext::selectedServerProvider;

}  // namespace nelvo
