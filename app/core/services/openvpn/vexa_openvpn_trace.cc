#include "core/services/openvpn/vexa_openvpn_trace.h"

#include <string>

#include "core/utils/dev_trace.h"

namespace nelvo {

void VexaOpenVpnTrace::trace(std::string_view source, std::string_view message) {
  devTrace(std::string(message), std::string(source));
}

}  // namespace nelvo
