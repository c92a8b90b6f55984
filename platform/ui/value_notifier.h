#pragma once
// One observable value: listeners hear of a new value only when it differs
// from the one held.
#include <utility>

#include "platform/ui/change_notifier.h"

namespace nelvo::platform {

template <typename T>
class ValueNotifier : public ChangeNotifier {
 public:
  explicit ValueNotifier(T initial = T{}) : value_(std::move(initial)) {}

  const T& value() const { return value_; }
  // Replaces the value and notifies; an equal value changes nothing.
  void setValue(T next) {
    if (next == value_) return;
    value_ = std::move(next);
    notifyListeners();
  }

 private:
  T value_;
};

}  // namespace nelvo::platform
