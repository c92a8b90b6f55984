#include "core/services/openvpn/vexa_openvpn_trace.h"

#include <string>

#include "core/utils/dev_trace.h"
#include "core/utils/log_redaction.h"

namespace nelvo {

void VexaOpenVpnTrace::trace(std::string_view source, std::string_view message) {
  // The same redaction as the log files: a trace line may quote openvpn's
  // output, which can hold credentials or tokens.
  devTrace(LogRedaction::sanitize(message), std::string(source));
}

}  // namespace nelvo
