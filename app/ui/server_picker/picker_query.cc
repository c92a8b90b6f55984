/*
 * Keeps the searched text and delays the answer to typing; `typed` leaves the text alone, which
 * changes only through `set`.
 */
#include "ui/server_picker/picker_query.h"

namespace nelvo {

bool PickerQuery::set(std::string text) {
  if (text == text_) return false;
  text_ = std::move(text);
  return true;
}

void PickerQuery::typed(platform::AliveToken alive, std::function<void()> rested) {
  wait_.cancel();
  if (rest_.count() <= 0) {
    if (!alive.expired()) rested();
    return;
  }
  wait_ = platform::Timer::oneShot(rest_, platform::guard(std::move(alive), std::move(rested)));
}

}  // namespace nelvo
