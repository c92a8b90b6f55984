#pragma once
// The one-time campaign dialog: a blue band with the gift mascot in a
// rounded tile and the title, a yellow band with the text, the call to
// action and "Not now". A tap outside closes it without an answer.
//
// The call to action opens only an https address with a host, in the
// browser; a cleartext http address is neither opened nor routed (one log
// line); every other link goes to the in-app link router.
#include <memory>
#include <optional>

#include <gtkmm/drawingarea.h>

#include "core/models/in_app_promo_campaign.h"
#include "platform/async/task.h"
#include "platform/ui/screen.h"

namespace nelvo {

namespace platform {
class UrlLauncher;
}

// The mascot scaled into a rounded square of a fixed size.
class PromoMascotTile : public Gtk::DrawingArea {
 public:
  static constexpr const char* kName = "in_app_promo_mascot";
  static constexpr const char* kAsset = "assets/promos/mascot_gift.png";
  static constexpr int kSize = 128;
  static constexpr double kRadius = 24;
  PromoMascotTile();
  bool hasPicture() const { return static_cast<bool>(picture_); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Glib::RefPtr<Gdk::Pixbuf> picture_;
};

class InAppPromoCampaignDialog : public platform::Screen {
 public:
  static constexpr const char* kName = "in_app_promo_dialog";
  static constexpr const char* kTopBandName = "in_app_promo_top_band";
  static constexpr const char* kBottomBandName = "in_app_promo_bottom_band";
  static constexpr const char* kTitleName = "in_app_promo_title";
  static constexpr const char* kBodyName = "in_app_promo_body";
  static constexpr const char* kCtaName = "in_app_promo_cta";
  static constexpr const char* kNotNowName = "in_app_promo_not_now";
  // Not translated: the service writes the campaign in one language too.
  static constexpr const char* kNotNowLabel = "Not now";
  static constexpr int kWidth = 340;

  InAppPromoCampaignDialog(Gtk::Widget& context, InAppPromoCampaign campaign,
                           std::shared_ptr<platform::UrlLauncher> urlLauncher);

  // What the call to action does with the campaign's link (after closing).
  static void openActionLink(const InAppPromoCampaign& campaign, const std::shared_ptr<platform::UrlLauncher>& launcher);

 private:
  void _onCta();

  InAppPromoCampaign campaign_;
  std::shared_ptr<platform::UrlLauncher> urlLauncher_;
};

// Shows the dialog above `context`'s overlay: true after the call to action,
// false after "Not now", none after a tap outside (or when the overlay goes).
platform::Task<std::optional<bool>> showInAppPromoCampaignDialog(InAppPromoCampaign campaign, Gtk::Widget& context,
                                                                 std::shared_ptr<platform::UrlLauncher> urlLauncher);

}  // namespace nelvo
