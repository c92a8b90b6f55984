/*
 * Peels repeated wrapper prefixes off an error text to reach its innermost message, and builds
 * connect failures on that bare text, so prefixes do not pile up when an error is wrapped again.
 */
#include "core/exceptions/vpn_exception.h"

#include "core/utils/error_text.h"
#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

constexpr std::string_view kVpnPrefix = "VpnException:";
constexpr std::string_view kConnectPrefix = "VPN connect failed:";

bool startsWithNoCase(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && text::lower(text.substr(0, prefix.size())) == text::lower(prefix);
}

}  // namespace

std::string VpnException::rootMessage(const std::string& start) {
  std::string current = start;
  // Prefixes may alternate: "VpnException: VPN connect failed: VpnException: timeout" becomes
  // "VpnException: timeout", then "timeout", and the next round changes nothing and stops.
  for (int round = 0; round < 8; ++round) {
    const std::string begin = text::trim(current);
    std::string next = begin;
    if (next.rfind(kVpnPrefix, 0) == 0) next = text::trim(next.substr(kVpnPrefix.size()));
    if (startsWithNoCase(next, kConnectPrefix)) next = text::trim(next.substr(kConnectPrefix.size()));
    current = next;
    if (next == begin) break;
  }
  return text::trim(current);
}

std::string VpnException::rootMessage(std::exception_ptr error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const VpnException& e) {
    return rootMessage(e.message());
  } catch (...) {
    return rootMessage(errorText(error));
  }
}

VpnException VpnException::connectFailed(const std::string& message) {
  const std::string root = rootMessage(message);
  // After eight rounds the root can still begin with the prefix, so it is checked before one is
  // added.
  return VpnException(startsWithNoCase(root, kConnectPrefix) ? root : std::string(kConnectPrefix) + " " + root);
}

}  // namespace nelvo
