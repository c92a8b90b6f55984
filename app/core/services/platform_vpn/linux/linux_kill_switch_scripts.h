#pragma once
// Firewall rule sets of the kill switch, written as bash scripts. An arming
// script hands all its rules to the firewall in one transaction (`nft -f`, or
// `iptables-restore --noflush` of the kill-switch chain), so a rule the
// firewall refuses leaves the previous rule set in force. Built from explicit
// inputs only: no file, clock or environment is read here.
//
// This unit depends on the C++ standard library and libc alone, because the
// root helper (nelvo-ks-helper) compiles the same source: the helper builds
// the script it runs itself and never runs text it is given.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nelvo {

// Everything a rule set is built from (the same for both back ends).
struct LinuxKillSwitchRuleInputs {
  std::optional<std::string> appUid;
  bool connectedNow = false;
  std::vector<std::string> dnsServers;
  bool enable = false;
  std::vector<std::string> geoApiIps;
  std::optional<std::vector<std::string>> handshakeIps;
  std::optional<int> port;
  std::optional<std::string> proto;
  std::vector<std::string> nelvoIps;
  std::vector<std::string> tunIfaces;
  bool devDebug = false;
  std::vector<int> rdpPorts;
};

enum class LinuxKillSwitchLogLevel { info, warning };
// Receives the builders' log lines; the application forwards them to its log,
// the root helper drops them.
using LinuxKillSwitchLogSink = std::function<void(LinuxKillSwitchLogLevel, const std::string&)>;

class LinuxKillSwitchScripts {
 public:
  static constexpr const char* kNftTable = "nelvo_ks";
  static constexpr const char* kNftChain = "nelvo_output";
  static constexpr const char* kIptablesChain = "NELVO_KS";

  static std::string buildNftKillSwitchScript(const LinuxKillSwitchRuleInputs& in,
                                              const LinuxKillSwitchLogSink& log = {});
  static std::string buildIptablesKillSwitchScript(const LinuxKillSwitchRuleInputs& in,
                                                   const LinuxKillSwitchLogSink& log = {});
  // The builder of `backend` ("nft"; anything else is iptables).
  static std::string buildScript(const std::string& backend, const LinuxKillSwitchRuleInputs& in,
                                 const LinuxKillSwitchLogSink& log = {});

  // Listing appended to a script when verification is batched with it.
  static std::string nftDebugListing();
  static std::string iptablesDebugListing();
  static std::string debugListing(const std::string& backend);

  // Unprivileged listings run after a normal apply, as argument vectors.
  static std::vector<std::string> nftListArguments();
  static std::vector<std::string> iptablesListOutputArguments();
  static std::vector<std::string> iptablesListChainArguments();

  // Address literal tests (inet_pton; no zone suffixes, no surrounding blanks).
  static bool isIpv4Literal(const std::string& text);
  static bool isIpv6Literal(const std::string& text);
  static bool isIpLiteral(const std::string& text) { return isIpv4Literal(text) || isIpv6Literal(text); }

  // Ports the handshake rules open: [port], else by transport.
  static std::vector<int> handshakePorts(const std::optional<int>& port, const std::optional<std::string>& proto);
};

}  // namespace nelvo
