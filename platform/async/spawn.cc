/*
 * Keeps one process-wide hook for errors of detached work and falls back to stderr when none is
 * set.
 */
#include "platform/async/spawn.h"

#include <cstdio>
#include <stdexcept>

namespace nelvo::platform {

namespace {
AsyncErrorHook& hookRef() {
  static AsyncErrorHook hook;
  return hook;
}
}  // namespace

void setAsyncErrorHook(AsyncErrorHook hook) { hookRef() = std::move(hook); }

void reportAsyncError(std::exception_ptr error) noexcept {
  try {
    if (hookRef()) {
      hookRef()(error);
      return;
    }
    // Rethrowing lets the handlers below tell exception types apart; they also catch what the hook
    // itself throws.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Unhandled async error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Unhandled async error\n");
  }
}

}  // namespace nelvo::platform
