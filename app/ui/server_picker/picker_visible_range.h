#pragma once
// Which items of a long list of equal rows deserve widgets: those in the
// visible part of the list and a few rows around it. Both pickers build
// widgets only for this range and hand the ones that leave it to the
// items that come in.
#include <algorithm>
#include <cmath>

namespace nelvo {

struct PickerVisibleRange {
  // Items [first, last) get widgets; [viewFirst, viewLast) are in view.
  int first = 0, last = 0;
  int viewFirst = 0, viewLast = 0;
};

// `top` is the view's top in the list's own coordinates (negative while the
// list starts below it), `step` the height of one row of `perRow` items,
// `spare` the rows kept above and below the view.
inline PickerVisibleRange pickerVisibleRange(double top, double pageSize, int step, int count, int spare,
                                             int perRow = 1) {
  const double bottom = top + pageSize;
  const int firstRow = static_cast<int>(std::floor(top / step));
  const int lastRow = static_cast<int>(std::ceil(bottom / step));
  PickerVisibleRange r;
  r.first = std::clamp(perRow * (firstRow - spare), 0, count);
  r.last = std::clamp(perRow * (lastRow + spare), r.first, count);
  r.viewFirst = std::clamp(perRow * firstRow, r.first, r.last);
  r.viewLast = std::clamp(perRow * lastRow, r.viewFirst, r.last);
  return r;
}

}  // namespace nelvo
