#pragma once
// What the state controller and its phase handlers ask of services that sit
// beside them: the catalogue row of a server id, the connect-completion
// publication and the switch engine's completion after a tunnel came up.
// Each is one small interface; the composition root hands in the real ones.
#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "core/models/server.h"

namespace nelvo {

class UnifiedLockService;
struct VpnRuntimeState;

class ServerRowLookup {
 public:
  virtual ~ServerRowLookup() = default;
  // The catalogue row of `id`, if the catalogue knows it.
  virtual std::optional<Server> getServerById(const std::string& id) = 0;
};

// One connect outcome as the completion event reports it.
struct ConnectCompletion {
  std::string source;
  std::optional<std::string> serverId;
  bool success = false;
  std::optional<std::chrono::microseconds> duration;
  std::optional<std::string> error;
  // The failure itself when the publisher has it (the text above is its
  // text form); the catalogue feedback reads its kind.
  std::exception_ptr failure;
  std::optional<std::string> city;
  std::optional<std::string> country;
  std::optional<std::string> name;
};

class ConnectCompletionPublisher {
 public:
  virtual ~ConnectCompletionPublisher() = default;
  // True when the completion was published.
  virtual bool publishCompleted(const ConnectCompletion& completion) = 0;
};

class SwitchConnectedFallbackPublisher {
 public:
  virtual ~SwitchConnectedFallbackPublisher() = default;
  // Completes a running switch whose completion was not yet published; true
  // when it published.
  virtual bool publishConnectedFallback(UnifiedLockService& locks, VpnRuntimeState& runtime) = 0;
};

// The collaborators handed to the controller; all three are needed.
struct VpnStateCollaborators {
  ServerRowLookup* serverLookup = nullptr;
  ConnectCompletionPublisher* connectEvents = nullptr;
  SwitchConnectedFallbackPublisher* switchEvents = nullptr;
};

}  // namespace nelvo
