/*
 * Turns the exit of an openvpn child into state changes and at most one error text. handle() tests
 * its cases in a fixed order: an earlier child, an end caused by the engine, a lost connection,
 * exit code 0 and lastly a failure code. Except for the earlier child, each case runs
 * failureStep() before it reports anything. Its effects go through callbacks, and an unset one is
 * skipped.
 */
#include "core/services/openvpn/vexa_openvpn_process_exit_handler.h"

#include "core/services/openvpn/vexa_openvpn_trace.h"
#include "core/utils/app_logger.h"

namespace nelvo {

namespace {
void traceProcessExitHandler(const std::string& m) { VexaOpenVpnTrace::trace("VexaOpenVpnProcessExitHandler", m); }
}  // namespace

VexaOpenVpnProcessExitHandler::VexaOpenVpnProcessExitHandler(VexaOpenVpnProcessExitHandlerCallbacks callbacks)
    : cb_(std::move(callbacks)) {}

// Fallback for when the log gives no reason. A code outside 1 to 3 is shown as a number, for
// example 137 gives "(exit code: 137)".
std::string VexaOpenVpnProcessExitHandler::textForExitCode(int code) {
  switch (code) {
    case 1: return "VPN configuration error or authentication failed";
    case 2: return "VPN network error or server unreachable";
    case 3: return "VPN initialization failed";
    default: return "VPN process terminated unexpectedly (exit code: " + std::to_string(code) + ")";
  }
}

// The state changes before the slower clean-up is awaited. A clean-up that throws is only traced,
// so handle() still gets to report its error.
platform::Task<void> VexaOpenVpnProcessExitHandler::failureStep() {
  if (cb_.resetCounters) cb_.resetCounters();
  if (cb_.updateState) cb_.updateState("disconnected");
  if (cb_.cleanUp) {
    try {
      co_await cb_.cleanUp();
    } catch (...) {
      traceProcessExitHandler("Clean-up after exit failed");
    }
  }
}

platform::Task<void> VexaOpenVpnProcessExitHandler::handle(VexaOpenVpnExitContext exit) {
  const int code = exit.exitCode;
  // State and manual flag are read once here, because failureStep() sets the state to
  // "disconnected" and would hide what the run was doing when it ended.
  const std::string state = cb_.state ? cb_.state() : "disconnected";
  const bool manual = cb_.manualDisconnect && cb_.manualDisconnect();
  const std::string summary = "OpenVPN process exited with code: " + std::to_string(code) + " (state: " + state +
                              ", manual: " + (manual ? "true" : "false") + ")";
  traceProcessExitHandler(summary);
  AppLogger::info(summary, "vpn");

  if (!exit.isCurrentChild) {
    // An earlier child: the engine dropped it (and killed it) already; the
    // running attempt is not its business.
    traceProcessExitHandler("Exit of an earlier OpenVPN process — nothing to do");
    co_return;
  }
  // The child is gone, so a watchdog firing during the clean-up would handle the same end a second
  // time.
  if (cb_.cancelWatchdog) cb_.cancelWatchdog();
  traceProcessExitHandler("Current connectionState: " + state + ", vpnProcess is null: " +
        ((cb_.hasProcess && cb_.hasProcess()) ? "false" : "true"));

  // Must come before the connection-lost case: a tunnel stopped on request also has wasConnected
  // set and would otherwise be reported as lost.
  if (exit.endedByEngine) {
    traceProcessExitHandler("Exit caused by the engine itself — expected");
    co_await failureStep();
    if (cb_.setManualDisconnect) cb_.setManualDisconnect(false);
    co_return;
  }
  // The state alone is not enough: while openvpn reconnects it is "connecting", yet wasConnected
  // still says that a tunnel existed.
  if (state == "connected" || exit.wasConnected) {
    // The tunnel died under a running connection: say so once, clean up and
    // forget the run, so that the next connect starts from scratch.
    traceProcessExitHandler("Process exited after successful connection — connection lost");
    AppLogger::error("OpenVPN exited while connected (code " + std::to_string(code) + ")", "vpn");
    co_await failureStep();
    if (cb_.setManualDisconnect) cb_.setManualDisconnect(false);
    if (cb_.reportError) cb_.reportError(kConnectionLostText);
    co_return;
  }
  if (code == 0) {
    traceProcessExitHandler("VPN process exited normally");
    co_await failureStep();
    if (cb_.setManualDisconnect) cb_.setManualDisconnect(false);
    // openvpn ends with 0 after a refused password too; only its log says so.
    if (!manual && cb_.resolveExitMessage) {
      auto text = co_await cb_.resolveExitMessage(0);
      if (text && !text->empty() && cb_.reportError) cb_.reportError(*text);
    }
    co_return;
  }
  traceProcessExitHandler("VPN process failed with exit code: " + std::to_string(code));
  co_await failureStep();
  // A run killed during a requested stop ends here without a text. Other codes go on to look for a
  // reason.
  if (code == -1 && manual) {
    traceProcessExitHandler("Exit code -1 during manual disconnect — expected behavior");
    if (cb_.setManualDisconnect) cb_.setManualDisconnect(false);
    co_return;
  }
  std::optional<std::string> text;
  if (cb_.resolveExitMessage) text = co_await cb_.resolveExitMessage(code);
  // An empty text counts as no text, so a failed start is never reported without words.
  if (!text || text->empty()) text = textForExitCode(code);
  if (cb_.reportError) cb_.reportError(*text);
}

}  // namespace nelvo
