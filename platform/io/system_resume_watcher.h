#pragma once
// Tells when the system wakes from a suspend: logind's PrepareForSleep(false)
// on the system bus. Monotonic timers stop during a suspend, so whatever
// waits for a wall-clock instant has to look again at that moment. Without a
// system bus (a container, a test machine) nothing is ever reported.
#include <functional>
#include <memory>

namespace nelvo::platform {

class SystemResumeWatcher {
 public:
  // Starts listening; `onResume` runs on the main loop after each wake-up.
  explicit SystemResumeWatcher(std::function<void()> onResume);
  ~SystemResumeWatcher();
  SystemResumeWatcher(const SystemResumeWatcher&) = delete;
  SystemResumeWatcher& operator=(const SystemResumeWatcher&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace nelvo::platform
