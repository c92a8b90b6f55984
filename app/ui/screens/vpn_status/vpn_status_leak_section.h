#pragma once
// The privacy check card of the VPN status screen: the combined leak verdict,
// the three per-test rows, the check button and, after a leak, the details
// and remediation tips; its help icon opens the leak test guide.
#include <functional>
#include <string>

#include "core/models/leak_detection_models.h"
#include "platform/async/task.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

class AppLocalizations;
class LeakDetectionService;
class VpnConnectionStateStore;

class VpnStatusLeakSection {
 public:
  static constexpr const char* kCardName = "leak_card";
  static constexpr const char* kBadgeName = "leak_status_badge";
  static constexpr const char* kTitleName = "leak_title";
  static constexpr const char* kChipName = "leak_status_chip";
  static constexpr const char* kHelpName = "leak_help";
  static constexpr const char* kMessageName = "leak_status_message";
  static constexpr const char* kRowsName = "leak_rows";
  static constexpr const char* kButtonName = "leak_check_button";
  static constexpr const char* kDetailsName = "leak_test_details";
  static constexpr const char* kReviewName = "leak_review_banner";
  // One per leaking test ("leak_tip_ipv4", ...), then "leak_tip_multiple".
  static constexpr const char* kTipPrefix = "leak_tip_";
  // A row is "leak_row_<type>"; its status "leak_row_status_<type>", its
  // detail "leak_row_detail_<type>".
  static constexpr const char* kRowPrefix = "leak_row_";
  static constexpr const char* kRowStatusPrefix = "leak_row_status_";
  static constexpr const char* kRowDetailPrefix = "leak_row_detail_";

  static constexpr const char* kGuideName = "leak_test_guide";
  static constexpr const char* kGuideTitleName = "leak_test_guide_title";
  static constexpr const char* kGuideGotItName = "leak_test_guide_got_it";
  static constexpr const char* kGuideStepBoxPrefix = "leak_test_guide_steps_";
  static constexpr const char* kGuideProTipName = "leak_test_guide_pro_tip";

  // The card (managed, shown), built again in a later loop turn whenever the
  // leak service or the connection store changes. `onLeakTest` is the
  // screen's leak test action; a press while a test runs is ignored.
  static Gtk::Widget* protectionCard(Gtk::Widget& context, LeakDetectionService& leakService,
                                     std::function<void()> onLeakTest, VpnConnectionStateStore& connection);
  // The screen's leak test action: runs the test, then, while `stillShown`,
  // reports it to the analytics stand-ins. Never fails.
  static platform::Task<void> performLeakTest(std::function<bool()> stillShown, LeakDetectionService* leakService);
  // Opens the "About Leak Tests" guide above `context`.
  static void showLeakTestInfoDialog(Gtk::Widget& context);
  // The per-test row status text.
  static std::string leakStatusText(LeakTestStatus status, const AppLocalizations& l);
};

}  // namespace nelvo
