#pragma once
// Runs a kill-switch rule set with root rights through the fixed root helper
// nelvo-ks-helper.
//
// A removal only runs where rules can exist: the helper installed at its
// fixed path is the sign that this program ever applied any. Then it tries
// `sudo -n <helper> remove`, and only when sudo refuses, the desktop's
// authorisation prompt (pkexec) for the same removal. A removal never
// installs the helper or a sudoers rule.
//
// Arming (never done in this system): the installed helper through `sudo
// -n`, installing it first when needed, then the desktop's authorisation
// prompt, then cached sudo credentials, then plain `sudo -n`.
#include <memory>

#include "core/services/platform_vpn/linux/linux_kill_switch_helper_args.h"
#include "core/services/platform_vpn/linux/linux_kill_switch_system.h"
#include "platform/async/task.h"

namespace nelvo {

class LinuxKillSwitchElevation {
 public:
  explicit LinuxKillSwitchElevation(std::shared_ptr<LinuxKillSwitchSystem> system = LinuxKillSwitchSystem::real());

  // Never throws: every failure ends in a result (status 1 and the error text
  // as standard error when nothing could be started at all).
  platform::Task<LinuxKillSwitchProcessResult> runElevated(LinuxKillSwitchHelperRequest request, bool preferSudo);

  // NELVO_SKIP_PKEXEC, NELVO_PREFER_SUDO (either "1" or "true", any case) or preferSudo.
  bool pkexecSkipped(bool preferSudo) const;

 private:
  static platform::Task<LinuxKillSwitchProcessResult> runRemoval(std::shared_ptr<LinuxKillSwitchSystem> system,
                                                                 std::vector<std::string> helperArgs, bool skipPkexec);
  static platform::Task<LinuxKillSwitchProcessResult> runChain(std::shared_ptr<LinuxKillSwitchSystem> system,
                                                               std::vector<std::string> helperArgs, bool skipPkexec);
  std::shared_ptr<LinuxKillSwitchSystem> system_;
};

}  // namespace nelvo
