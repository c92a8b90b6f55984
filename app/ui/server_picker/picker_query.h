#pragma once
// A server picker's search query: the text its list is searched for, taken
// from the search field at once or once the typing has rested.
#include <functional>
#include <string>

#include "platform/async/clock.h"
#include "platform/ui/alive_token.h"

namespace nelvo {

class PickerQuery {
 public:
  // `rest`: how long the typing rests before the field's text is taken.
  explicit PickerQuery(platform::Millis rest = platform::Millis{0}) : rest_(rest) {}

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }
  // Takes `text` as the query; false when it held that text already.
  bool set(std::string text);
  // The field changed: `rested` runs once the typing has rested (at once
  // without a rest), while `alive` holds; a change before it starts the
  // wait again.
  void typed(platform::AliveToken alive, std::function<void()> rested);
  // Forgets a wait in progress.
  void cancel() { wait_.cancel(); }

 private:
  platform::Millis rest_;
  std::string text_;
  platform::Timer wait_;
};

}  // namespace nelvo
