#pragma once
// The ends of a switch whose reconnect phase ran: the success handler, and
// the failure handler, which takes a tunnel that is up after all as success,
// fails over to another server after an authentication refusal, retries
// once after other errors, and otherwise forces the tunnel down.
#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "core/models/session_start_intent.h"
#include "core/services/server_switching/switch_engine.h"

namespace nelvo {

// The error classes that steer the failure handler, read from the error's
// text in lower case.
enum class SwitchErrorClass { authentication, terminal, other };
SwitchErrorClass classifySwitchError(const std::string& errorText);

class SwitchReconnectSuccessHandler {
 public:
  static platform::Task<void> finalize(std::shared_ptr<SwitchEngine> engine, std::shared_ptr<SwitchRunContext> run,
                                       std::chrono::microseconds duration);
};

class SwitchReconnectFailureHandler {
 public:
  static constexpr platform::Millis kRetryPause{1000};
  static constexpr platform::Millis kRetryWait{45000};
  // How often the retry looks whether a still running connect has ended.
  static constexpr platform::Millis kConnectEndPoll{100};

  // True when the switch ended without an error for the caller; false when
  // it failed for good (the caller raises the error it handed in).
  static platform::Task<bool> handle(std::shared_ptr<SwitchEngine> engine, std::shared_ptr<SwitchRunContext> run,
                                     std::exception_ptr error);
  static platform::Task<VpnServerRow> _selectAlternateAfterAuthFailure(std::shared_ptr<SwitchEngine> engine,
                                                                       std::shared_ptr<SwitchRunContext> run);

 private:
  static platform::Task<bool> retry(std::shared_ptr<SwitchEngine> engine, std::shared_ptr<SwitchRunContext> run,
                                    SessionStartIntent startIntent);
  static platform::Task<void> finalFailure(std::shared_ptr<SwitchEngine> engine, std::shared_ptr<SwitchRunContext> run);
  static platform::Task<void> lateConnected(std::shared_ptr<SwitchEngine> engine,
                                            std::shared_ptr<SwitchRunContext> run);
};

}  // namespace nelvo
