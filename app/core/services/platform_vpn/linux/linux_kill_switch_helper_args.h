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
//           [--app-uid DIGITS] [--port N] [--proto TEXT]
//           [--dns IP]... [--handshake-ip IP]... [--nelvo-ip IP]... [--geo-ip IP]...
//           [--tun NAME]... [--rdp-port N]...
//   install ACCOUNT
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
  static bool isValidUid(const std::string& text);
  static bool isValidTunnelInterface(const std::string& name);
  static bool isValidBackend(const std::string& text);
  // Portable user name: [a-z_][a-z0-9_-]*, at most 32 characters.
  static bool isPortableAccountName(const std::string& name);
};

}  // namespace nelvo
