#pragma once
// The command line of the root helper nelvo-ks-helper: how the application
// writes a request and how the helper reads and validates it.
//
// Like the rule-set builder, this unit depends on the standard library and
// libc only, because the helper compiles it as well.
//
//   check
//   remove  --backend nft|iptables [--debug true|false]
//   apply   --backend nft|iptables [--debug B] [--connected-now B] [--dev-debug B]
//           [--app-uid UID] [--port N] [--proto TEXT]
//           [--dns IP]... [--handshake-ip IP]... [--nelvo-ip IP]... [--geo-ip IP]...
//           [--tun NAME]... [--rdp-port N]...
//   install ACCOUNT
//
// Values are checked against what both firewall programs accept, so that a
// rule set never fails on a value that passed here: user ids 0-4294967294 in
// plain decimal (both programs read a leading zero as octal), interface names
// of at most 15 bytes, and on the iptables back end IPv4 addresses only (it
// has no IPv6 rules). IPv6 addresses are passed on in one plain hexadecimal
// form, which nft reads whatever form they came in.
#include <optional>
#include <string>
#include <vector>

#include "core/services/platform_vpn/linux/linux_kill_switch_scripts.h"

namespace nelvo {

struct LinuxKillSwitchHelperRequest {
  enum class Operation { check, apply, remove, install };
  Operation operation = Operation::check;
  // "nft" or "iptables" (apply, remove).
  std::string backend;
  // Rule-set inputs (apply; `enable` is true for apply and false for remove).
  LinuxKillSwitchRuleInputs inputs;
  // Append the debug listing to the script.
  bool debug = false;
  // Account the sudo rule is written for (install).
  std::string accountName;
};

struct LinuxKillSwitchHelperParse {
  std::optional<LinuxKillSwitchHelperRequest> request;
  // One line describing the first invalid argument when `request` is empty.
  std::string error;
};

class LinuxKillSwitchHelperArgs {
 public:
  static constexpr const char* kInstalledHelperPath = "/usr/local/bin/nelvo-ks-helper";
  static constexpr const char* kSudoersDropInPath = "/etc/sudoers.d/nelvo-killswitch";
  static constexpr const char* kUsage =
      "usage: nelvo-ks-helper check | apply --backend nft|iptables [options] | "
      "remove --backend nft|iptables [--debug true|false] | install ACCOUNT";

  // The helper's arguments (without the program name) for a request.
  static std::vector<std::string> toArguments(const LinuxKillSwitchHelperRequest& request);
  // Reads and validates the helper's arguments (without the program name).
  static LinuxKillSwitchHelperParse parse(const std::vector<std::string>& arguments);

  // Parameter checks shared by the parser and its callers.
  static bool isValidPort(const std::string& text, int* value = nullptr);
  // Empty, or a user id 0-4294967294 in decimal without leading zeros.
  static bool isValidUid(const std::string& text);
  // tun/tap/wg and a digit, then [A-Za-z0-9._@-], at most 15 bytes.
  static bool isValidTunnelInterface(const std::string& name);
  // The address in the form the rule sets carry: IPv4 as dotted decimal,
  // IPv6 as lower-case hexadecimal groups with the longest run of zero groups
  // shortened (no embedded dotted tail); nothing for anything else.
  static std::optional<std::string> canonicalAddress(const std::string& text);
  static bool isValidBackend(const std::string& text);
  // Portable user name: [a-z_][a-z0-9_-]*, at most 32 characters.
  static bool isPortableAccountName(const std::string& name);
};

}  // namespace nelvo
