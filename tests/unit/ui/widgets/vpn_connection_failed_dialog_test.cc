/*
 * Checks the decision whether to present the failure dialog: not while one is showing, and not
 * within 2000 ms of the last one, with the present time passed in as a value.
 */
#include "ui/widgets/vpn_connection_failed_dialog.h"

#include <gtest/gtest.h>

namespace nelvo {
using platform::Millis;

namespace {

TEST(VpnConnectionFailedDialogTest, ShouldPresentOnlyWhenIdleAndOutsideTheQuietPeriod) {
  struct Case {
    bool showing;
    // Empty means none was shown before, so no quiet period applies. With 10000, a time of 11999
    // is 1999 ms later and still blocked, while 12000 is allowed.
    std::optional<Millis> last;
    Millis now;
    bool present;
  };
  for (const Case& c : std::vector<Case>{
           {false, std::nullopt, Millis(0), true},
           {true, std::nullopt, Millis(0), false},
           {true, Millis(0), Millis(60000), false},
           {false, Millis(10000), Millis(11900), false},
           {false, Millis(10000), Millis(11999), false},
           {false, Millis(10000), Millis(12000), true},
           {false, Millis(10000), Millis(9000), false},  // an earlier "now" counts as inside
       })
    EXPECT_EQ(VpnConnectionFailedDialog::shouldPresent(c.showing, c.last, c.now), c.present)
        << c.showing << " " << (c.last ? c.last->count() : -1) << " " << c.now.count();
}

}  // namespace

}  // namespace nelvo
