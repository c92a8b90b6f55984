#pragma once
// The display panels of the referrals page, each built from one record of the
// referral overview and keeping no state: the programme hero (the friend's
// benefit and the referrer's reward on the story yellow, under a valley
// edge), the statistics row and the payout banner that leads to the payout
// requests. Also the rules they are drawn by.
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>

#include <functional>
#include <optional>
#include <string>

#include "core/models/referral_models.h"
#include "core/themes/premium_ui_tokens.h"

namespace nelvo {

class AppLocalizations;

struct ReferralProgramRules {
  static constexpr double kValleyDepth = 22;
  static constexpr int kMascotHeight = 118;
  static constexpr const char* kMascotAsset = "assets/promos/mascot_gift.png";
  static constexpr Color kHeroYellow{0xFFF7C80Au};
  static constexpr Color kInk{0xFF0A0A0Au};
  static constexpr Color kAmber{0xFFE19213u};
  static constexpr Color kGreen{0xFF22C55Eu};

  struct ParsedLabel {
    std::string headline;
    std::optional<std::string> rest;
    bool operator==(const ParsedLabel&) const = default;
  };

  // A percentage (or a positive discount), a reward text or an attribution
  // window makes the hero worth showing; a discount text alone does not.
  static bool _shouldShowProgramHero(const ReferralProgram& program);
  // The first percentage of the label as the headline, the words around it
  // as the rest; a label without one is all headline.
  static ParsedLabel _parseReferralLabel(const std::string& label);
  // 0..1: the service's percentage, else available / threshold, else 0.
  static double _computeProgress(const ReferralPayout& payout);
  // What is missing to the minimum ("20.00 USD"), when at least a cent is.
  static std::optional<std::string> shortfallText(const ReferralPayout& payout, const std::string& currency);
  static std::string headline(const AppLocalizations& l, const ReferralPayout& payout, const std::string& currency);
};

// One benefit card of the hero: a caption, the label's headline large, its
// rest small below.
class ReferralBenefitCard : public Gtk::Box {
 public:
  static constexpr const char* kName = "referrals_benefit_card";
  static constexpr const char* kHeadlineName = "referrals_benefit_headline";
  ReferralBenefitCard(const std::string& caption, const std::string& label, Color valueColor, bool wide);
};

// The yellow band is drawn under the content, so the content decides the height.
class ReferralsProgramHero : public Gtk::Box {
 public:
  static constexpr const char* kName = "referrals_hero";
  static constexpr const char* kMascotName = "referrals_hero_mascot";
  static constexpr const char* kCookieName = "referrals_hero_cookie_days";
  ReferralsProgramHero(const AppLocalizations& l, const ReferralProgram& program);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

// Three equal tiles: the referrals, the available balance and the pending amount.
class ReferralsStatsRow : public Gtk::Box {
 public:
  static constexpr const char* kName = "referrals_stats";
  static constexpr const char* kTileName = "referrals_stat_tile";
  ReferralsStatsRow(const AppLocalizations& l, const ReferralStats& stats, bool dark);
};

class ReferralsPayoutBanner : public Gtk::Box {
 public:
  static constexpr const char* kName = "referrals_payout_banner";
  static constexpr const char* kHeadlineName = "referrals_payout_headline";
  static constexpr const char* kAvailableName = "referrals_payout_available";
  static constexpr const char* kBarName = "referrals_payout_bar";
  static constexpr const char* kButtonName = "referrals_payout_button";
  ReferralsPayoutBanner(const AppLocalizations& l, const ReferralPayout& payout, const std::string& currency,
                        bool dark, std::function<void()> onOpen);
};

// The thin progress bar of the payout banner.
class ReferralProgressBar : public Gtk::DrawingArea {
 public:
  ReferralProgressBar(double progress, Color tone, Color track);
  double progress() const { return progress_; }

 private:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  double progress_;
  Color tone_;
  Color track_;
};

}  // namespace nelvo
