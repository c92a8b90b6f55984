#include "core/services/openvpn/vexa_openvpn_trace.h"

#include <string>

#include "core/utils/dev_trace.h"

namespace nelvo {

void VexaOpenVpnTrace::trace(std::string_view source, std::string_view message) {
  // The trace redacts as the log files do (a line may quote openvpn's output,
  // which can hold credentials or tokens), and only when someone reads it:
  // the byte counts come every two seconds of a connection.
  devTrace(std::string(message), std::string(source));
}

}  // namespace nelvo
