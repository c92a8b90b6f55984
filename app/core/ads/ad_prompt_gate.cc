#include "core/ads/ad_prompt_gate.h"

namespace nelvo {

namespace {
int& counter() {
  static int value = 0;
  return value;
}
}  // namespace

int AdPromptGate::count() { return counter(); }

void AdPromptGate::raise() { ++counter(); }

void AdPromptGate::lower() {
  if (counter() > 0) --counter();
}

}  // namespace nelvo
