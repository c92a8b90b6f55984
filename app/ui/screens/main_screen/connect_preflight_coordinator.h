#pragma once
// Keeps the main screen's connect preflight single-flight: the connect button
// and the server picker's hand-over share one run. A caller that comes while
// a run is going gets that run's result with `joinedInFlight` set (or its
// error), so only the caller that started it goes on to connect.
#include <functional>
#include <memory>

#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "ui/screens/main_screen/connect_preflight_result.h"

namespace nelvo {

class ConnectPreflightCoordinator {
 public:
  using Work = std::function<platform::Task<ConnectPreflightResult>()>;

  ConnectPreflightCoordinator() : state_(std::make_shared<State>()) {}

  // Runs `work` unless a run is going; fails with the run's error.
  platform::Task<ConnectPreflightResult> run(Work work);
  bool isRunning() const { return static_cast<bool>(state_->running); }

 private:
  struct State {
    std::shared_ptr<platform::Completer<ConnectPreflightResult>> running;
  };
  // The state outlives the coordinator while a run is going.
  static platform::Task<ConnectPreflightResult> start(std::shared_ptr<State> state, Work work);
  static platform::Task<ConnectPreflightResult> join(std::shared_ptr<platform::Completer<ConnectPreflightResult>> run);

  std::shared_ptr<State> state_;
};

}  // namespace nelvo
