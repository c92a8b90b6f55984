#include "core/services/openvpn/vexa_openvpn_trace.h"

#include <cstdio>
#include <cstdlib>

namespace nelvo {

namespace {
VexaOpenVpnTrace::Sink& sinkSlot() {
  static VexaOpenVpnTrace::Sink sink;
  return sink;
}
}  // namespace

void VexaOpenVpnTrace::trace(std::string_view source, std::string_view message) {
  auto& sink = sinkSlot();
  if (sink) {
    sink(std::string(source), std::string(message));
    return;
  }
  const char* flag = std::getenv("NELVO_DEV_TRACE");
  if (flag && *flag && std::string_view(flag) != "0") {
    std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(source.size()), source.data(),
                 static_cast<int>(message.size()), message.data());
  }
}

void VexaOpenVpnTrace::setSink(Sink sink) { sinkSlot() = std::move(sink); }

}  // namespace nelvo
