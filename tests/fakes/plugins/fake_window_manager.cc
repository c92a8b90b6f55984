/*
 * Simulates a window as a handful of fields. Each operation first awaits record, which logs it,
 * can hold it at a gate and can make it throw, and only then reads or changes the fields. A held
 * or failed call is therefore in `calls` but has had no effect on the window state.
 */
#include "tests/fakes/plugins/fake_window_manager.h"

#include <algorithm>
#include <stdexcept>

namespace nelvo::testing {

// Matches the whole logged text, arguments included: after setResizable(true), count("setResizable
// true") is 1 and count("setResizable") is 0.
int FakeWindowManager::count(const std::string& call) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Logs before waiting, so a test can see that a call has started while it is still held. failWith
// is read after the gate, so a test can decide on the failure while the call waits.
platform::Task<void> FakeWindowManager::record(std::string call) {
  calls.push_back(std::move(call));
  if (gate) {
    // Waits on a local copy, so the test may clear or replace `gate` while this call is suspended.
    platform::Completer<void> g = *gate;
    co_await g.wait();
  }
  if (failWith) throw std::runtime_error(*failWith);
}

platform::Task<void> FakeWindowManager::waitUntilReadyToShow(platform::WindowOptions options) {
  co_await record("waitUntilReadyToShow");
  // Options without a size keep the current one.
  if (options.size) size = *options.size;
}
platform::Task<void> FakeWindowManager::setSize(platform::WindowSize s) {
  co_await record("setSize " + std::to_string(s.width) + "x" + std::to_string(s.height));
  size = s;
}
platform::Task<platform::WindowSize> FakeWindowManager::getSize() {
  co_await record("getSize");
  // Read after record, so a call held at the gate returns the size as it is on release, not as it
  // was when called.
  co_return size;
}
// The limits are logged by name only, without their values, and are not stored, so setSize is
// never clamped to them.
platform::Task<void> FakeWindowManager::setMinimumSize(platform::WindowSize) { co_await record("setMinimumSize"); }
platform::Task<void> FakeWindowManager::setMaximumSize(platform::WindowSize) { co_await record("setMaximumSize"); }
platform::Task<void> FakeWindowManager::setResizable(bool r) {
  co_await record(r ? "setResizable true" : "setResizable false");
  resizable = r;
}
platform::Task<bool> FakeWindowManager::isResizable() {
  co_await record("isResizable");
  co_return resizable;
}
// The unnamed bool is neither logged nor stored, so tests cannot observe it.
platform::Task<void> FakeWindowManager::setTitleBarStyle(platform::TitleBarStyle style, bool) {
  co_await record(style == platform::TitleBarStyle::hidden ? "setTitleBarStyle hidden" : "setTitleBarStyle normal");
  decorated = style == platform::TitleBarStyle::normal;
}
platform::Task<void> FakeWindowManager::setAsFrameless() {
  co_await record("setAsFrameless");
  decorated = false;
}
platform::Task<void> FakeWindowManager::center() { co_await record("center"); }
platform::Task<void> FakeWindowManager::show() {
  co_await record("show");
  visible = true;
}
platform::Task<void> FakeWindowManager::hide() {
  co_await record("hide");
  visible = false;
}
platform::Task<bool> FakeWindowManager::isVisible() {
  co_await record("isVisible");
  co_return visible;
}
platform::Task<void> FakeWindowManager::focus() { co_await record("focus"); }
platform::Task<void> FakeWindowManager::minimize() { co_await record("minimize"); }
platform::Task<bool> FakeWindowManager::isMaximized() {
  co_await record("isMaximized");
  co_return maximized;
}
platform::Task<void> FakeWindowManager::unmaximize() {
  co_await record("unmaximize");
  maximized = false;
}
platform::Task<void> FakeWindowManager::setSkipTaskbar(bool skip) {
  co_await record(skip ? "setSkipTaskbar true" : "setSkipTaskbar false");
  skipTaskbar = skip;
}
platform::Task<void> FakeWindowManager::setPreventClose(bool prevent) {
  // The flag is only kept for isPreventClose; destroy does not consult it.
  co_await record(prevent ? "setPreventClose true" : "setPreventClose false");
  preventClose = prevent;
}
platform::Task<bool> FakeWindowManager::isPreventClose() {
  co_await record("isPreventClose");
  co_return preventClose;
}
platform::Task<void> FakeWindowManager::startDragging() { co_await record("startDragging"); }
// A destroyed window also counts as hidden. Later calls are still accepted and logged, so a test
// can detect use after destroy from the order of `calls`.
platform::Task<void> FakeWindowManager::destroy() {
  co_await record("destroy");
  destroyed = true;
  visible = false;
}

}  // namespace nelvo::testing
