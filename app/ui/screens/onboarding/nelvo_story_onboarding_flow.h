#pragma once
// The first-run story: a language step, a privacy step and six story pages
// ("beats") ending on the sign-in screen; or, privacy only, the privacy step
// alone ending on the entry gate. Drawn in the story look: the blue stage with
// its valley edge over the yellow panel of dots, texts and buttons. The flow
// keeps its state itself; what it stores goes through the language service,
// the privacy choices and the onboarding completion flag.
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/stack.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/task.h"
#include "platform/plugins/url_launcher.h"
#include "platform/ui/color.h"
#include "platform/ui/flex_column.h"
#include "platform/ui/frame_callbacks.h"
#include "platform/ui/screen.h"

namespace nelvo {

namespace platform {
class PageView;
}
class LocaleProvider;
class NelvoStoryValleyStage;

enum class NelvoStoryStageKind { mascot, settingsPeek };

struct NelvoStoryBeat {
  std::string stageImage;
  NelvoStoryStageKind stageKind = NelvoStoryStageKind::mascot;
  platform::Color accent;
  std::string headlineKey;
  std::string sublineKey;
};

class NelvoStoryOnboardingFlow : public platform::Screen {
 public:
  static constexpr const char* kName = "NelvoStoryOnboardingFlow";
  static constexpr const char* kLanguageStepName = "NelvoStoryLanguageStep";
  static constexpr const char* kPrivacyStepName = "NelvoStoryPrivacyStep";
  static constexpr const char* kStageName = "story_stage";
  static constexpr const char* kPagerName = "story_pager";
  static constexpr const char* kHeadlineName = "story_headline";
  static constexpr const char* kSublineName = "story_subline";
  static constexpr const char* kTileName = "story_language_tile";  // + "_" + code
  static constexpr const char* kMainButtonName = "story_main_button";
  static constexpr const char* kBackButtonName = "story_back_button";
  static constexpr const char* kCustomizeName = "story_customize";
  static constexpr const char* kRejectName = "story_reject";
  static constexpr const char* kPrivacyLinkName = "story_privacy_link";
  static constexpr const char* kAnalyticsSwitchName = "story_analytics_switch";
  static constexpr const char* kFileLogsSwitchName = "story_file_logs_switch";
  static constexpr const char* kBeatTextsName = "story_beat_texts";
  static constexpr double kValleyDepth = 36;
  static constexpr int kNextMs = 320;
  static constexpr int kBackMs = 280;
  static constexpr int kTextFadeMs = 220;
  static constexpr platform::Color kStepAccent{0xFFE19213u};
  static constexpr const char* kPrivacyMascot = "assets/onboarding/mascot/calm.png";

  struct Dependencies {
    // The browser opener of the privacy link.
    std::function<std::shared_ptr<platform::UrlLauncher>()> urlLauncher;
  };
  // Connected by the composition root.
  static const Dependencies& dependencies();

  // The six story pages in order.
  static const std::vector<NelvoStoryBeat>& beats();

  explicit NelvoStoryOnboardingFlow(bool privacyOnly = false);
  ~NelvoStoryOnboardingFlow() override;

  // The flow's state, for the tests.
  bool privacyOnly() const { return privacyOnly_; }
  int beatIndex() const { return beatIndex_; }
  bool languageStep() const { return languageStep_; }
  bool privacyStep() const { return privacyStep_; }
  bool customiseOpen() const { return customiseOpen_; }
  bool analyticsChoice() const { return analyticsChoice_; }
  bool localLogsChoice() const { return localLogsChoice_; }
  bool busy() const { return busy_; }
  const std::string& selectedLanguage() const { return selectedLanguage_; }
  platform::PageView* pager() const { return pager_; }

  // Eight progress dots in a centred row: the active one 22 wide in its
  // colour, the others 7 wide in ink at 22 %, all 7 high and 8 apart; size
  // and colour move over 220 ms with an ease-out curve.
  class PillDotProgress : public Gtk::DrawingArea {
   public:
    static constexpr const char* kName = "story_dots";
    static constexpr int kCount = 8;
    static constexpr double kActiveWidth = 22;
    static constexpr double kDotWidth = 7;
    static constexpr double kHeight = 7;
    static constexpr double kGap = 8;
    static constexpr int kAnimationMs = 220;
    PillDotProgress(int active, platform::Color color);
    void setActive(int active, platform::Color color);
    int active() const { return active_; }
    // What is drawn now.
    double dotWidth(int index) const;
    platform::Color dotColor(int index) const;
    bool animating() const { return tick_.active(); }

   protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

   private:
    int active_;
    platform::Color color_;
    std::array<double, kCount> fromWidth_{}, toWidth_{};
    std::array<platform::Color, kCount> fromColor_{}, toColor_{};
    double t_ = 1.0;
    std::int64_t startUs_ = -1;
    platform::TickCallback tick_;
  };

 private:
  struct Texts;
  const AppLocalizations& texts();
  LocaleProvider* localeProvider();
  void attachToProvider();
  void setBusy(bool busy);
  void showCurrent();
  void rebuildPanel();
  void updateDots();
  Gtk::Widget* languagePanel();
  Gtk::Widget* privacyPanel();
  Gtk::Widget* beatsPanel();
  Gtk::Widget* footerNav(bool backButton, const std::string& label, std::function<void()> onMain);
  Gtk::Widget* privacyChoiceTile(const std::string& title, const std::string& subtitle, bool value, const char* name,
                                 std::function<void(bool)> onChanged);
  Gtk::Widget* textAction(const std::string& label, const char* name, std::function<void()> onTap);
  void showBeatTexts(bool animate);

  void _confirmLanguageAndContinue();
  platform::Task<void> _applyLanguageSelection(std::string code);
  static platform::Task<void> _openPrivacyStep(NelvoStoryOnboardingFlow* self, platform::AliveToken alive);
  void _acceptPrivacy();
  void _saveCustomPrivacy();
  void _rejectPrivacy();
  static platform::Task<void> _finishAfterPrivacy(NelvoStoryOnboardingFlow* self, platform::AliveToken alive);
  void _goNext();
  void _goBack();
  void _onPageChanged(int index);
  void _finishStoryAndGoAuth();
  void _openPrivacyPolicy();
  void _logLanguageStep();
  void _logPrivacyStep();
  void _logPage(int index);

  enum class PrivacyChoice { accept, saveCustom, reject };
  void runPrivacyChoice(PrivacyChoice choice);
  static platform::Task<void> privacyAction(NelvoStoryOnboardingFlow* self, platform::AliveToken alive,
                                            PrivacyChoice choice, bool analytics, bool localLogs);
  static platform::Task<void> confirmLanguage(NelvoStoryOnboardingFlow* self, platform::AliveToken alive);
  static platform::Task<void> finishStory(NelvoStoryOnboardingFlow* self, platform::AliveToken alive);

  // State, in the order the flow keeps it.
  bool privacyOnly_;
  int beatIndex_ = 0;
  bool languageStep_;
  bool privacyStep_;
  bool customiseOpen_ = false;
  bool analyticsChoice_ = true;
  bool localLogsChoice_ = true;
  bool busy_ = false;
  std::string selectedLanguage_;

  platform::FlexColumn* column_ = nullptr;
  NelvoStoryValleyStage* stage_ = nullptr;
  Gtk::Widget* brandMark_ = nullptr;
  Gtk::Widget* privacyMascot_ = nullptr;
  platform::PageView* pager_ = nullptr;
  Gtk::Box* panel_ = nullptr;
  PillDotProgress* dots_ = nullptr;
  Gtk::Box* body_ = nullptr;
  Gtk::Stack* beatTexts_ = nullptr;
  LocaleProvider* provider_ = nullptr;
  platform::ListenerHandle providerListener_;
};

}  // namespace nelvo
