// The pickers' shared rules: which rows of a long list get widgets, and how
// a picker's favourites take a new list or a drag.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/server_picker/picker_visible_range.h"
#include "ui/server_picker/server_favorites.h"

namespace nelvo {

namespace {

// The view is given by its top within the list and its height in pixels, the step is the height of
// one row, and spare counts rows, not items. The expected ranges are half open: the last index is
// not included.
struct RangeCase {
  const char* what;
  double top;
  double page;
  int step;
  int count;
  int spare;
  int perRow;
  PickerVisibleRange expected;
};

// With top 1025, page 200 and step 50, the view runs from 1025 / 50, rounded down to 20, to 1225 /
// 50, rounded up to 25; three spare rows widen it to 17 and 28. Two to a row doubles the indices:
// rows 10 to 15 are items 20 to 30, and two spare rows add four items on each side.
TEST(PickerVisibleRangeTest, RowsInViewAndTheSpareRowsAroundThem) {
  // Ends are cut to the list after the spare rows are added. With top -300 the view ends at row
  // -2, three spare rows make it 1, so one row is built though none is in view.
  const RangeCase cases[] = {
      {"list top in view", 0, 200, 50, 100, 3, 1, {0, 7, 0, 4}},
      {"middle of a list", 1000, 200, 50, 100, 3, 1, {17, 27, 20, 24}},
      {"view between two rows", 1025, 200, 50, 100, 3, 1, {17, 28, 20, 25}},
      {"end of the list", 4900, 200, 50, 100, 3, 1, {95, 100, 98, 100}},
      {"list starting below the view", -300, 200, 50, 100, 3, 1, {0, 1, 0, 0}},
      {"list wholly above the view", 6000, 200, 50, 100, 3, 1, {100, 100, 100, 100}},
      {"two to a row", 1280, 640, 128, 1000, 2, 2, {16, 34, 20, 30}},
      {"two to a row, odd count at the end", 128 * 49, 640, 128, 99, 2, 2, {94, 99, 98, 99}},
      {"empty list", 0, 640, 128, 0, 2, 2, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const PickerVisibleRange r = pickerVisibleRange(c.top, c.page, c.step, c.count, c.spare, c.perRow);
    EXPECT_EQ(r.first, c.expected.first) << c.what;
    EXPECT_EQ(r.last, c.expected.last) << c.what;
    EXPECT_EQ(r.viewFirst, c.expected.viewFirst) << c.what;
    EXPECT_EQ(r.viewLast, c.expected.viewLast) << c.what;
    // The built range must enclose the visible one, or a row in view would have no widget.
    EXPECT_LE(r.first, r.viewFirst) << c.what;
    EXPECT_LE(r.viewLast, r.last) << c.what;
  }
}

// Dropping repeats keeps the first place of each id. The comparison ignores repeats in the list it
// is given but not the order, so "b", "a", "c" counts as a different list. A newly added favourite
// goes to the end.
TEST(PickerFavoritesTest, AssignHoldsAndChanges) {
  PickerFavorites favorites;
  EXPECT_FALSE(favorites.loaded());
  favorites.assign({"a", "b", "a", "c"}, true);
  EXPECT_TRUE(favorites.loaded());
  EXPECT_EQ(favorites.order(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(favorites.holds({"a", "b", "c", "b"}));
  EXPECT_FALSE(favorites.holds({"b", "a", "c"}));
  favorites.applyChange("d", true);
  favorites.applyChange("a", false);
  EXPECT_EQ(favorites.order(), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_FALSE(favorites.contains("a"));
  EXPECT_TRUE(favorites.contains("d"));
  // Kept as given when repeats are not dropped (the sheet takes the store's list as it is).
  favorites.assign({"x", "x"}, false);
  EXPECT_EQ(favorites.order(), (std::vector<std::string>{"x", "x"}));
  // The order keeps both entries while the set holds the id once, so the two sizes may differ.
  EXPECT_EQ(favorites.set().size(), 1u);
}

// Both positions refer to the shown list. The target is a gap counted before the row is taken out,
// so it may equal the list's length: 0 to 3 in a list of three moves the first to the end.
struct ReorderCase {
  const char* what;
  std::vector<std::string> stored;
  std::vector<std::string> shown;
  int from;
  int to;
  std::optional<std::vector<std::string>> expected;
};

// The shown ids are reordered and put back into the slots that shown ids held. For a, h, b, c with
// h hidden, moving 2 to 1 gives a, c, b, which fills slots 0, 2 and 3: a, h, c, b. A position
// outside the list gives no result at all.
TEST(PickerFavoritesTest, ADragMovesTheShownFavouriteAndHiddenOnesKeepTheirPlaces) {
  const ReorderCase cases[] = {
      {"first to last", {"a", "b", "c"}, {"a", "b", "c"}, 0, 3, std::vector<std::string>{"b", "c", "a"}},
      {"last to first", {"a", "b", "c"}, {"a", "b", "c"}, 2, 0, std::vector<std::string>{"c", "a", "b"}},
      {"around a hidden one", {"a", "h", "b", "c"}, {"a", "b", "c"}, 2, 1, std::vector<std::string>{"a", "h", "c", "b"}},
      {"to the end past a hidden tail", {"a", "b", "h"}, {"a", "b"}, 0, 2, std::vector<std::string>{"b", "a", "h"}},
      {"from outside the list", {"a", "b"}, {"a", "b"}, 5, 0, std::nullopt},
      {"to outside the list", {"a", "b"}, {"a", "b"}, 0, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    PickerFavorites favorites;
    favorites.assign(c.stored, true);
    EXPECT_EQ(favorites.reordered(c.shown, c.from, c.to), c.expected) << c.what;
  }
}

}  // namespace

}  // namespace nelvo
