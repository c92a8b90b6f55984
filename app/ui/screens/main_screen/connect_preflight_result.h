#pragma once
// The outcome of the main screen's connect preflight. All four flags false
// means not ready, for a reason the VPN auth coordinator recorded.
namespace nelvo {

struct ConnectPreflightResult {
  // The connect may go ahead.
  bool ready = false;
  // This caller joined a preflight that was already running; the caller that
  // started it carries on.
  bool joinedInFlight = false;
  // No usable server is selected.
  bool needsServerSelection = false;
  // Stop without a message: the sign-in screen has been opened instead.
  bool abortSilently = false;

  static ConnectPreflightResult notReady() { return {}; }
  static ConnectPreflightResult readyToConnect() { return {true, false, false, false}; }
  static ConnectPreflightResult serverSelectionNeeded() { return {false, false, true, false}; }
  static ConnectPreflightResult silentAbort() { return {false, false, false, true}; }

  bool operator==(const ConnectPreflightResult&) const = default;
};

}  // namespace nelvo
