/*
 * Starts the root helper with a request's arguments through sudo or pkexec and hands back the exit
 * status and output. runElevated decides once whether pkexec may be used, then sends a removal to
 * runRemoval and other operations to runChain. runRemoval works only with a helper that is already
 * installed and turns to pkexec only when sudo itself refuses. runChain may install the helper
 * first and then goes through four stages, each reached only when the one before returned no
 * result. A process that cannot be started shows up as an exception, which both paths turn into a
 * log line or a result with status 1.
 */
#include "core/services/platform_vpn/linux/linux_kill_switch_elevation.h"
#include "core/utils/error_text.h"

#include <exception>
#include <optional>

#include "core/services/platform_vpn/linux/linux_kill_switch_utils.h"
#include "core/utils/app_logger.h"
#include "core/utils/failure_log.h"
#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

const char* kKillSwitchElevationCategory = "vpn";

using text::trim;

// Takes the head by value, so a braced prefix such as {"sudo", "-n", helper} is extended in place
// and the helper's arguments follow the program path in their own order.
std::vector<std::string> concat(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The desktop's authorisation prompt for the helper; logs what it answered.
platform::Task<LinuxKillSwitchProcessResult> promptThroughPkexec(std::shared_ptr<LinuxKillSwitchSystem> system,
                                                                 std::vector<std::string> argv) {
  // An exception from run is not caught here; runChain awaits this task through platform::logged,
  // so a missing pkexec does not end the chain.
  auto r = co_await system->run(std::move(argv));
  AppLogger::info("Linux KS pkexec exit=" + std::to_string(r.exitCode), kKillSwitchElevationCategory);
  if (!r.stdoutText.empty()) AppLogger::info("Linux KS pkexec stdout: " + r.stdoutText, kKillSwitchElevationCategory);
  if (!r.stderrText.empty()) AppLogger::error("Linux KS pkexec stderr: " + r.stderrText, kKillSwitchElevationCategory);
  co_return r;
}

// The helper through cached sudo credentials; none when sudo holds none
// (validated without ever asking for a password).
platform::Task<std::optional<LinuxKillSwitchProcessResult>> runWithCachedSudo(
    std::shared_ptr<LinuxKillSwitchSystem> system, std::vector<std::string> argv) {
  // -n makes sudo fail instead of asking, and -v only checks and renews the cached credentials
  // without running a command. The nullopt for a nonzero status tells runChain that the helper was
  // not started at all, as opposed to started and failed.
  std::vector<std::string> validateArgv = {"sudo", "-n", "-v"};
  auto validate = co_await system->run(std::move(validateArgv));
  if (validate.exitCode != 0) co_return std::nullopt;
  AppLogger::info("Linux KS: sudo session established and cached", kKillSwitchElevationCategory);
  // From here on the helper's own result is returned whatever its status, and runChain takes it as
  // final.
  auto r = co_await system->run(std::move(argv));
  AppLogger::info("Linux KS sudo exit=" + std::to_string(r.exitCode), kKillSwitchElevationCategory);
  if (!r.stdoutText.empty()) AppLogger::info("Linux KS sudo stdout: " + r.stdoutText, kKillSwitchElevationCategory);
  if (!r.stderrText.empty()) AppLogger::error("Linux KS sudo stderr: " + r.stderrText, kKillSwitchElevationCategory);
  co_return r;
}

// The helper through non-interactive sudo, the last way in.
platform::Task<LinuxKillSwitchProcessResult> runWithPlainSudo(std::shared_ptr<LinuxKillSwitchSystem> system,
                                                              std::vector<std::string> argv) {
  // Exceptions pass through to runChain, which needs the error text for the result it builds.
  auto r = co_await system->run(std::move(argv));
  AppLogger::info("Linux KS sudo fallback exit=" + std::to_string(r.exitCode), kKillSwitchElevationCategory);
  if (!r.stdoutText.empty()) AppLogger::info("Linux KS sudo fallback stdout: " + r.stdoutText, kKillSwitchElevationCategory);
  if (!r.stderrText.empty()) AppLogger::error("Linux KS sudo fallback stderr: " + r.stderrText, kKillSwitchElevationCategory);
  co_return r;
}

}  // namespace

LinuxKillSwitchElevation::LinuxKillSwitchElevation(std::shared_ptr<LinuxKillSwitchSystem> system)
    : system_(std::move(system)) {}

bool LinuxKillSwitchElevation::pkexecSkipped(bool preferSudo) const {
  // An environment lookup that throws counts as an unset variable, so pkexec stays allowed.
  auto flag = [this](const char* name) {
    try {
      return LinuxKillSwitchUtils::isFlagValue(system_->environment(name));
    } catch (...) {
      return false;
    }
  };
  // The three conditions have the same effect: they take pkexec out, and the order of the sudo
  // attempts stays as it is.
  return flag("NELVO_SKIP_PKEXEC") || flag("NELVO_PREFER_SUDO") || preferSudo;
}

platform::Task<LinuxKillSwitchProcessResult> LinuxKillSwitchElevation::runElevated(LinuxKillSwitchHelperRequest request,
                                                                                  bool preferSudo) {
  AppLogger::info("Linux KS: attempting elevation", kKillSwitchElevationCategory);
  // Read once, so that the install step and the later prompt within one run follow the same
  // answer.
  const bool skip = pkexecSkipped(preferSudo);
  // Both callees are static and receive the system as a shared_ptr by value, so their frames keep
  // it alive and read no member of this object after a suspension.
  if (request.operation == LinuxKillSwitchHelperRequest::Operation::remove)
    co_return co_await runRemoval(system_, LinuxKillSwitchHelperArgs::toArguments(request), skip);
  co_return co_await runChain(system_, LinuxKillSwitchHelperArgs::toArguments(request), skip);
}

platform::Task<LinuxKillSwitchProcessResult> LinuxKillSwitchElevation::runRemoval(
    std::shared_ptr<LinuxKillSwitchSystem> system, std::vector<std::string> helperArgs, bool skipPkexec) {
  const std::string installed = LinuxKillSwitchHelperArgs::kInstalledHelperPath;
  // A missing helper ends the removal as a success with status 0 and empty output, so no password
  // question appears on a machine where there is nothing to remove.
  if (!system->isExecutable(installed)) {
    AppLogger::info(std::string("Linux KS: helper not installed at ") + installed + "; no rules to remove", kKillSwitchElevationCategory);
    co_return LinuxKillSwitchProcessResult{0, "", ""};
  }
  LinuxKillSwitchProcessResult result{1, "", ""};
  // True only when sudo, not the helper, said no. Exit 1 with "sudo: a password is required" sets
  // it and opens the way to pkexec; exit 1 with other text leaves it false, and that result goes
  // straight back to the caller.
  bool refused = false;
  // Stored and handled after the block, because C++ allows no co_await inside a catch handler and
  // the pkexec attempt further down has to be awaited.
  std::exception_ptr sudoError;
  try {
    // For an nft request without debug this runs sudo -n, the installed path, then remove
    // --backend nft --debug false.
    std::vector<std::string> argv = concat({"sudo", "-n", installed}, helperArgs);
    result = co_await system->run(std::move(argv));
    AppLogger::info("Linux KS helper sudo exit=" + std::to_string(result.exitCode), kKillSwitchElevationCategory);
    if (!result.stdoutText.empty()) AppLogger::info("Linux KS helper stdout: " + trim(result.stdoutText), kKillSwitchElevationCategory);
    // sudo speaks for itself when it refuses; anything else is the helper's own answer.
    refused = result.exitCode != 0 && result.stderrText.find("sudo:") != std::string::npos;
    if (result.exitCode != 0 && !refused)
      AppLogger::error("Linux KS helper stderr: " + trim(result.stderrText), kKillSwitchElevationCategory);
  } catch (...) {
    sudoError = std::current_exception();
  }
  if (sudoError) {
    AppLogger::error("Linux KS sudo error: " + errorText(sudoError), kKillSwitchElevationCategory);
    // sudo that could not be started is treated like a refusal. Its error text becomes standard
    // error, so the caller still gets a reason when pkexec is skipped.
    result = LinuxKillSwitchProcessResult{1, "", errorText(sudoError)};
    refused = true;
  }
  if (!refused) co_return result;
  // The caller gets sudo's nonzero result here, so a refused removal is not mistaken for a
  // finished one.
  if (skipPkexec) {
    AppLogger::info("Linux KS: sudo refused the removal; pkexec skipped by env preference", kKillSwitchElevationCategory);
    co_return result;
  }
  AppLogger::info("Linux KS: sudo refused the removal; asking through pkexec", kKillSwitchElevationCategory);
  std::exception_ptr pkexecError;
  try {
    std::vector<std::string> argv = concat({"pkexec", installed}, helperArgs);
    // Overwrites sudo's result: once the prompt has been tried, only its outcome is reported.
    result = co_await system->run(std::move(argv));
    AppLogger::info("Linux KS pkexec exit=" + std::to_string(result.exitCode), kKillSwitchElevationCategory);
    if (!result.stdoutText.empty()) AppLogger::info("Linux KS pkexec stdout: " + trim(result.stdoutText), kKillSwitchElevationCategory);
    if (!result.stderrText.empty()) AppLogger::error("Linux KS pkexec stderr: " + trim(result.stderrText), kKillSwitchElevationCategory);
  } catch (...) {
    pkexecError = std::current_exception();
  }
  if (pkexecError) {
    AppLogger::error("Linux KS pkexec error: " + errorText(pkexecError), kKillSwitchElevationCategory);
    result = LinuxKillSwitchProcessResult{1, "", errorText(pkexecError)};
  }
  co_return result;
}

platform::Task<LinuxKillSwitchProcessResult> LinuxKillSwitchElevation::runChain(
    std::shared_ptr<LinuxKillSwitchSystem> system, std::vector<std::string> helperArgs, bool skipPkexec) {
  const std::string installed = LinuxKillSwitchHelperArgs::kInstalledHelperPath;
  std::string shipped;
  try {
    shipped = system->shippedHelperPath();
  } catch (...) {
    // No shipped helper: the installed one is tried alone.
  }

  // 1. The installed helper through non-interactive sudo, installing it first when needed.
  std::exception_ptr helperFailure;
  // Whatever is thrown in this first stage is kept in helperFailure, and the chain goes on to the
  // prompt.
  try {
    bool ready = false;
    if (system->isExecutable(installed)) {
      try {
        // Status 0 shows that the helper starts and also that sudo runs it without a password. An
        // executable file alone proves only the first, hence the probe.
        std::vector<std::string> argv = {"sudo", "-n", installed, "check"};
        auto probe = co_await system->run(std::move(argv));
        ready = probe.exitCode == 0;
      } catch (...) {
        ready = false;  // sudo missing: treated like a refused probe
      }
    }
    // Developer switch: never install the helper or its sudoers rule (tests
    // that start the real program as root must leave the machine unchanged).
    const auto noInstall = system->environment("NELVO_KS_SKIP_INSTALL");
    // Compared exactly, so "TRUE" does not count. The switch only leaves out the installation; a
    // helper that is already in place is still called below.
    if (!ready && noInstall && (*noInstall == "1" || *noInstall == "true")) {
      AppLogger::info("Linux KS: helper install skipped by env preference", kKillSwitchElevationCategory);
    } else if (!ready) {
      AppLogger::info("Linux KS: helper missing or sudoers inactive; attempting auto-install", kKillSwitchElevationCategory);
      std::string account;
      try {
        // Asked before any elevation, as the current user; the same command under sudo or pkexec
        // would answer root. The trim drops the newline that id prints.
        std::vector<std::string> argv = {"id", "-un"};
        auto id = co_await system->run(std::move(argv));
        if (id.exitCode == 0) account = trim(id.stdoutText);
      } catch (...) {
        account.clear();
      }
      // Stays false when pkexec is skipped, throws or ends with a nonzero status, and each of
      // these leads to the sudo installation.
      bool installedViaPkexec = false;
      if (!skipPkexec) {
        std::exception_ptr pkexecError;
        try {
          // The installation has to start from the shipped copy, since the installed one may not
          // exist yet.
          std::vector<std::string> argv = {"pkexec", shipped, "install", account};
          auto r = co_await system->run(std::move(argv));
          AppLogger::info("Linux KS: helper install via pkexec exit=" + std::to_string(r.exitCode), kKillSwitchElevationCategory);
          installedViaPkexec = r.exitCode == 0;
        } catch (...) {
          pkexecError = std::current_exception();
        }
        if (pkexecError)
          AppLogger::error("Linux KS: helper install pkexec error: " + errorText(pkexecError), kKillSwitchElevationCategory);
      }
      if (!installedViaPkexec) {
        std::exception_ptr sudoError;
        try {
          // Checks for cached credentials first, so the installation is left out without a
          // question when sudo would need a password.
          std::vector<std::string> validateArgv = {"sudo", "-n", "-v"};
          auto validate = co_await system->run(std::move(validateArgv));
          if (validate.exitCode == 0) {
            std::vector<std::string> argv = {"sudo", "-n", shipped, "install", account};
            auto r = co_await system->run(std::move(argv));
            AppLogger::info("Linux KS: helper install via sudo exit=" + std::to_string(r.exitCode), kKillSwitchElevationCategory);
          }
        } catch (...) {
          sudoError = std::current_exception();
        }
        if (sudoError) AppLogger::error("Linux KS: helper install sudo error: " + errorText(sudoError), kKillSwitchElevationCategory);
      }
    }
    // The file is looked up again because an installation may just have created it. That check
    // decides, not the installer's exit status, so a helper whose probe was refused also gets this
    // one real attempt.
    if (system->isExecutable(installed)) {
      AppLogger::info("Linux KS: helper detected; invoking via sudo -n", kKillSwitchElevationCategory);
      std::vector<std::string> argv = concat({"sudo", "-n", installed}, helperArgs);
      auto r = co_await system->run(std::move(argv));
      AppLogger::info("Linux KS helper sudo exit=" + std::to_string(r.exitCode), kKillSwitchElevationCategory);
      if (!r.stdoutText.empty()) AppLogger::info("Linux KS helper stdout: " + trim(r.stdoutText), kKillSwitchElevationCategory);
      // Text on standard error is no failure by itself; the exit status alone decides the log
      // level and whether the chain ends here.
      if (!r.stderrText.empty()) {
        if (r.exitCode != 0)
          AppLogger::error("Linux KS helper stderr: " + trim(r.stderrText), kKillSwitchElevationCategory);
        else
          AppLogger::info("Linux KS helper stderr (exit=0): " + trim(r.stderrText), kKillSwitchElevationCategory);
      }
      // On a nonzero status the result is only logged and then dropped, and the later stages try
      // the same request again.
      if (r.exitCode == 0) co_return r;
    }
  } catch (...) {
    helperFailure = std::current_exception();
  }
  if (helperFailure)
    AppLogger::error("Linux KS: helper path flow failed; falling back", kKillSwitchElevationCategory, errorText(helperFailure));

  // Chosen once for the three remaining stages: the installed copy whenever it is executable,
  // otherwise the shipped one.
  const std::string helper = system->isExecutable(installed) ? installed : shipped;

  // 2. The desktop's authorisation prompt.
  if (skipPkexec) {
    AppLogger::info("Linux KS: pkexec skipped by env preference", kKillSwitchElevationCategory);
  } else {
    AppLogger::info("Linux KS: attempting elevation via pkexec", kKillSwitchElevationCategory);
    auto step = logFailureInline("Linux KS pkexec error: ", kKillSwitchElevationCategory);
    auto prompt = promptThroughPkexec(system, concat({"pkexec", helper}, helperArgs));
    auto answer = co_await platform::logged(std::move(step), std::move(prompt));
    // Only a prompt that ends with status 0 finishes the chain. A dismissed dialog, which pkexec
    // reports as 126, or a pkexec that could not start leads on to sudo.
    if (answer && answer.value().exitCode == 0) {
      AppLogger::info("Linux KS: pkexec successful", kKillSwitchElevationCategory);
      co_return answer.value();
    }
  }

  // 3. Cached sudo credentials (validated without ever asking for a password).
  AppLogger::info("Linux KS: attempting interactive sudo with session caching", kKillSwitchElevationCategory);
  {
    auto step = logFailureInline("Linux KS sudo session error: ", kKillSwitchElevationCategory);
    auto cached = runWithCachedSudo(system, concat({"sudo", "-n", helper}, helperArgs));
    auto answer = co_await platform::logged(std::move(step), std::move(cached));
    // Two layers are tested: the outer one is empty when the task threw, the inner one when sudo
    // held no credentials. A helper that ran and failed is returned too, since the last stage
    // would only repeat the same command.
    if (answer && answer.value()) co_return *answer.value();
  }

  // 4. Last fallback.
  AppLogger::info("Linux KS: fallback to non-interactive sudo", kKillSwitchElevationCategory);
  // The same command as in the stage before, but without the sudo -v check. It can still work
  // where a NOPASSWD rule covers the helper alone, because sudo -v may ask for a password there.
  auto plain = runWithPlainSudo(system, concat({"sudo", "-n", helper}, helperArgs));
  // attempt keeps the error instead of throwing it, so the last failure reaches the caller as a
  // result with status 1 and the text as standard error.
  auto answer = co_await platform::attempt(std::move(plain));
  if (answer) co_return answer.value();
  const std::string text = errorText(answer.error());
  AppLogger::error("Linux KS sudo fallback error: " + text, kKillSwitchElevationCategory);
  co_return LinuxKillSwitchProcessResult{1, "", text};
}

}  // namespace nelvo
