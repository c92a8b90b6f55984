/*
 * Shows a promo campaign in a modal dialog and reports the choice: true for the action, false for
 * declining, nothing when there is no such answer. The dialog stacks a blue band with picture and
 * title on a yellow one with text and buttons. The action closes the dialog first and then opens
 * the campaign's link, which is sorted by its scheme into browser, refused or in-app. A browser
 * launch runs as a task of its own, and its failure is only logged.
 */
#include "ui/widgets/in_app_promo_campaign_dialog.h"

#include <glib.h>
#include <gdkmm/general.h>
#include <gtkmm/label.h>

#include <any>
#include <cmath>

#include "core/services/notifications/push_deep_link_handler.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/app_logger.h"
#include "platform/async/spawn.h"
#include "platform/plugins/url_launcher.h"
#include "platform/ui/css.h"
#include "platform/ui/images.h"
#include "platform/ui/overlay.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/widgets/dialog_pill_button.h"

namespace nelvo {

using PromoTokens = PremiumUiTokens;

namespace {

constexpr platform::Color kPromoTileFill{0xFFE8F0FFu};

enum class PromoLinkKind { browser, refused, inApp };

// An https address with a host goes to the browser; http (and https without
// a host) is refused; everything else is an in-app link.
PromoLinkKind promoLinkKind(const std::string& link) {
  // Null when the text has no scheme, which leaves an empty string here and makes the link an
  // in-app one.
  char* scheme = g_uri_parse_scheme(link.c_str());
  const std::string lowered = scheme ? std::string(scheme) : std::string();
  g_free(scheme);
  std::string s;
  // Lowered before comparing, so a scheme written HTTPS is treated like https.
  for (char c : lowered) s += static_cast<char>(g_ascii_tolower(c));
  if (s == "http") return PromoLinkKind::refused;
  if (s != "https") return PromoLinkKind::inApp;
  // Spaces and control characters refuse the link before it is parsed. The byte is unsigned so
  // that UTF-8 bytes such as 0xC3 are not taken for negative values below 0x20.
  for (unsigned char c : link)
    if (c < 0x20 || c == 0x7f || c == ' ') return PromoLinkKind::refused;
  GUri* uri = g_uri_parse(link.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return PromoLinkKind::refused;
  const char* host = g_uri_get_host(uri);
  // The host belongs to the parsed address, so it is tested before that is released.
  const bool withHost = host && *host;
  g_uri_unref(uri);
  return withHost ? PromoLinkKind::browser : PromoLinkKind::refused;
}

// Takes its arguments by value: the task can still be running after the dialog and the caller's
// variables are gone.
platform::Task<void> launchPromoLink(std::shared_ptr<platform::UrlLauncher> launcher, std::string url,
                                     std::string campaignId) {
  bool opened = false;
  try {
    opened = co_await launcher->launch(url);
  } catch (...) {
    // An exception counts the same as a launch that returned false, so both end in the one warning
    // below.
    opened = false;
  }
  if (!opened) AppLogger::warning("In-app promo link could not be opened campaign=" + campaignId, "promo");
}

void roundedSquare(const Cairo::RefPtr<Cairo::Context>& cr, double size, double r) {
  cr->begin_new_sub_path();
  cr->arc(size - r, r, r, -M_PI / 2, 0);
  cr->arc(size - r, size - r, r, 0, M_PI / 2);
  cr->arc(r, size - r, r, M_PI / 2, M_PI);
  cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

Gtk::Label* promoDialogText(const std::string& text, const TextAppearance& style, const char* name) {
  return centredDialogText(kitTextLabel(text, style, name), 28);
}

}  // namespace

PromoMascotTile::PromoMascotTile() {
  set_name(kName);
  // The tile keeps its size whatever the picture's own size is.
  set_size_request(kSize, kSize);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  set_hexpand(false);
  set_vexpand(false);
  picture_ = platform::AssetImages::load(kAsset);
}

bool PromoMascotTile::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double size = std::min(get_allocated_width(), get_allocated_height());
  roundedSquare(cr, size, kRadius);
  // Both the fill and the picture stay inside the rounded square.
  cr->clip();
  cr->set_source_rgba(kPromoTileFill.redF(), kPromoTileFill.greenF(), kPromoTileFill.blueF(), 1);
  cr->paint();
  if (picture_ && picture_->get_width() > 0 && picture_->get_height() > 0) {
    // Fits the picture inside an 8-pixel inset and keeps its proportions. On a 96-pixel tile the
    // box is 80, so a 160 by 80 picture is scaled by 0.5 to 80 by 40 and starts at (8, 28).
    const double inset = 8;
    const double box = size - 2 * inset;
    const double scale = std::min(box / picture_->get_width(), box / picture_->get_height());
    const double w = picture_->get_width() * scale;
    const double h = picture_->get_height() * scale;
    // Moved before scaling, so the offset is in tile pixels and not in picture pixels.
    cr->translate((size - w) / 2, (size - h) / 2);
    cr->scale(scale, scale);
    Gdk::Cairo::set_source_pixbuf(cr, picture_, 0, 0);
    cr->paint();
  }
  return true;
}

InAppPromoCampaignDialog::InAppPromoCampaignDialog(Gtk::Widget& context, InAppPromoCampaign campaign,
                                                   std::shared_ptr<platform::UrlLauncher> urlLauncher)
    : Screen(kName, &context, Gtk::ORIENTATION_VERTICAL, 0),
      campaign_(std::move(campaign)),
      urlLauncher_(std::move(urlLauncher)) {
  set_size_request(kWidth, -1);
  set_hexpand(false);
  set_halign(Gtk::ALIGN_CENTER);
  platform::setWidgetCss(*this, "border-radius: 28px; box-shadow: 0 8px 28px rgba(0,0,0,0.45);");

  auto* top = column(14);
  top->set_name(kTopBandName);
  // The band rounds only its top corners and the lower band only its bottom ones, so together they
  // follow the dialog's 28-pixel outline.
  platform::setWidgetCss(*top, BoxDecoration{PromoTokens::kBrandBlue, std::nullopt, 0, std::nullopt}.css() +
                                   " border-radius: 28px 28px 0 0; padding: 24px 22px 22px 22px;");
  top->pack_start(*Gtk::manage(new PromoMascotTile()), Gtk::PACK_SHRINK);
  top->pack_start(*promoDialogText(campaign_.title, kitTextStyle(22, 800, platform::kWhite), kTitleName), Gtk::PACK_SHRINK);
  pack_start(*top, Gtk::PACK_SHRINK);

  const platform::Color ink = PromoTokens::kOnBrandYellow;
  auto* bottom = column(12);
  bottom->set_name(kBottomBandName);
  platform::setWidgetCss(*bottom, BoxDecoration{PromoTokens::kBrandYellow, std::nullopt, 0, std::nullopt}.css() +
                                      " border-radius: 0 0 28px 28px; padding: 20px 22px 14px 22px;");
  bottom->pack_start(*promoDialogText(campaign_.body, kitTextStyle(15, 500, ink), kBodyName), Gtk::PACK_SHRINK);
  auto* cta = Gtk::manage(new DialogPillButton(campaign_.ctaLabel, platform::kBlack, platform::kWhite, [this] { _onCta(); }));
  cta->set_name(kCtaName);
  cta->set_margin_top(4);
  bottom->pack_start(*cta, Gtk::PACK_SHRINK);
  auto* notNowText = kitTextLabel(kNotNowLabel, kitTextStyle(14, 700, ink));
  notNowText->set_margin_top(8);
  notNowText->set_margin_bottom(8);
  // The answer must be held as a bool, the type the caller looks for in the result.
  auto* notNow = Gtk::manage(new ClickableWidget(notNowText, [this] { platform::Overlay::closeModalOf(*this, std::any(false)); }));
  notNow->set_name(kNotNowName);
  notNow->set_halign(Gtk::ALIGN_CENTER);
  bottom->pack_start(*notNow, Gtk::PACK_SHRINK);
  pack_start(*bottom, Gtk::PACK_SHRINK);
  show_all();
}

void InAppPromoCampaignDialog::_onCta() {
  // Taken before closing: the dialog may be gone once it is closed.
  InAppPromoCampaign campaign = campaign_;
  auto launcher = urlLauncher_;
  platform::Overlay::closeModalOf(*this, std::any(true));
  // Works only on the local copies and calls a function that needs no dialog.
  openActionLink(campaign, launcher);
}

void InAppPromoCampaignDialog::openActionLink(const InAppPromoCampaign& campaign,
                                              const std::shared_ptr<platform::UrlLauncher>& launcher) {
  const auto link = campaign.actionLink();
  // A campaign without a link has nothing to open, but the dialog has already closed with true.
  if (!link) return;
  switch (promoLinkKind(*link)) {
    case PromoLinkKind::browser:
      // Without a launcher a browser link is dropped silently.
      if (launcher) platform::spawn(launchPromoLink(launcher, *link, campaign.campaignId()));
      return;
    case PromoLinkKind::refused:
      // The log names the campaign and not the link itself.
      AppLogger::warning("In-app promo link refused (not https with a host) campaign=" + campaign.campaignId(),
                         "promo");
      return;
    case PromoLinkKind::inApp:
      // The link travels as push data, so the push handler decides where it leads.
      PushDeepLinkHandler::handleFromPushData(
          {{"campaign_id", campaign.campaignId()}, {"deep_link", *link}, {"type", "promotional"}});
      return;
  }
}

namespace {

platform::Task<std::any> showPromoModal(platform::Overlay* overlay, Gtk::Widget* content) {
  platform::ModalOptions options;
  options.name = "in_app_promo";
  options.styleClasses = {"nelvo-bare"};
  // The options live in this coroutine's frame and so last until the dialog has answered.
  std::any result = co_await overlay->showDialog(content, options);
  co_return result;
}

}  // namespace

platform::Task<std::optional<bool>> showInAppPromoCampaignDialog(InAppPromoCampaign campaign, Gtk::Widget& context,
                                                                 std::shared_ptr<platform::UrlLauncher> urlLauncher) {
  platform::Overlay* overlay = platform::Overlay::maybeOf(context);
  // With no overlay around the context the dialog is not even created, and the caller gets no
  // answer.
  if (!overlay) co_return std::nullopt;
  auto* dialog = Gtk::manage(new InAppPromoCampaignDialog(context, std::move(campaign), std::move(urlLauncher)));
  std::any result = co_await showPromoModal(overlay, dialog);
  // The pointer form of any_cast gives null instead of throwing when the result is empty or of
  // another type. That case returns nothing, which a caller can tell from the false of a declined
  // offer.
  if (const bool* answer = std::any_cast<bool>(&result)) co_return *answer;
  co_return std::nullopt;
}

}  // namespace nelvo
