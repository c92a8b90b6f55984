#pragma once
// How much of a list's building one round of the main loop takes: at most
// a number of items and a time budget, the rest left to the next rounds.
#include <glib.h>

namespace nelvo {

class PickerBuildBudget {
 public:
  // `firstFree`: the first item is built whatever the time, so a slow
  // machine still gets there.
  PickerBuildBudget(int perRound, gint64 budgetUs, gint64 startUs, bool firstFree)
      : perRound_(perRound), budgetUs_(budgetUs), startUs_(startUs), firstFree_(firstFree) {}
  // Whether one more item's work fits this round.
  bool take() {
    ++used_;
    if (used_ > perRound_) return false;
    if (used_ == 1 && firstFree_) return true;
    return g_get_monotonic_time() - startUs_ <= budgetUs_;
  }

 private:
  int perRound_;
  gint64 budgetUs_;
  gint64 startUs_;
  bool firstFree_;
  int used_ = 0;
};

}  // namespace nelvo
