/*
 * Shows a card that paints a shrunken picture of the window behind itself. show() takes the
 * picture before the dialog joins the overlay, so the dialog is not in it, then waits until the
 * dialog is removed. The constructor gives the picture to BlurredCard, which looks up its own
 * place in the window at each draw and enlarges the matching part.
 */
#include "ui/widgets/logout_progress_dialog.h"

#include <cairomm/context.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <cmath>

#include "core/themes/premium_ui_tokens.h"
#include "l10n/app_localizations.h"
#include "platform/ui/css.h"
#include "platform/ui/overlay.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/widgets/dialog_pill_button.h"
#include "platform/ui/spinner.h"

namespace nelvo {

using Tokens = PremiumUiTokens;

namespace {

// Used for both the clip of the picture and the CSS border, so the two outlines coincide.
constexpr double kCardRadius = 24;

// The window drawn small: scaled up again with a smooth filter it is the
// blurred picture the card sits on.
Cairo::RefPtr<Cairo::ImageSurface> snapshotOf(Gtk::Widget& context) {
  Gtk::Widget* top = context.get_toplevel();
  // Without a real window, or before it has a size, the result is null and the card is drawn with
  // its tint alone.
  if (!top || !top->get_is_toplevel() || top->get_allocated_width() <= 1) return {};
  const int scale = LogoutProgressDialog::kBlurScale;
  // A window of 1205 by 800 gives 150 by 100, the remainder being dropped; the lower limit of 1
  // avoids an empty surface for a tiny window.
  const int w = std::max(1, top->get_allocated_width() / scale), h = std::max(1, top->get_allocated_height() / scale);
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
  auto cr = Cairo::Context::create(surface);
  cr->scale(1.0 / scale, 1.0 / scale);
  gtk_widget_draw(top->gobj(), cr->cobj());
  return surface;
}

// Goes clockwise from the top right; cairo joins the end of one arc to the start of the next,
// which draws the straight sides. The radius should be at most half the shorter side.
void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h, double r) {
  cr->begin_new_sub_path();
  cr->arc(w - r, r, r, -M_PI / 2, 0);
  cr->arc(w - r, h - r, r, 0, M_PI / 2);
  cr->arc(r, h - r, r, M_PI / 2, M_PI);
  cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

class BlurredCard : public Gtk::Box {
 public:
  explicit BlurredCard(Cairo::RefPtr<Cairo::ImageSurface> backdrop)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), backdrop_(std::move(backdrop)) {}

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    Gtk::Widget* top = get_toplevel();
    int x = 0, y = 0;
    if (backdrop_ && top && translate_coordinates(*top, 0, 0, x, y)) {
      // The clip and the transform must be undone before the content is drawn, or the children
      // would be shifted and enlarged too.
      cr->save();
      roundedRect(cr, get_allocated_width(), get_allocated_height(), kCardRadius);
      cr->clip();
      // Moves the origin to the window's corner, so the picture lines up with what lies behind.
      // For a card at x = 400, picture column 400 / 8 = 50 lands on its left edge.
      cr->translate(-x, -y);
      cr->scale(LogoutProgressDialog::kBlurScale, LogoutProgressDialog::kBlurScale);
      auto pattern = Cairo::SurfacePattern::create(backdrop_);
      pattern->set_filter(Cairo::FILTER_GOOD);
      // Repeats the edge pixels over the strip lost to rounding: 150 columns cover only 1200 of
      // 1205 pixels.
      pattern->set_extend(Cairo::EXTEND_PAD);
      cr->set_source(pattern);
      cr->paint();
      cr->restore();
    }
    return Gtk::Box::on_draw(cr);  // the tinted fill, the border and the content above
  }

 private:
  Cairo::RefPtr<Cairo::ImageSurface> backdrop_;
};

}  // namespace

platform::Task<void> LogoutProgressDialog::show(Gtk::Widget& context) {
  platform::Overlay* overlay = platform::Overlay::maybeOf(context);
  if (!overlay) co_return;
  auto* dialog = Gtk::manage(new LogoutProgressDialog(context, snapshotOf(context)));
  platform::ModalOptions options;
  options.dismissible = false;
  options.barrierColor = platform::kBlack;
  options.barrierOpacity = kBarrierOpacity;
  options.styleClasses = {"nelvo-bare"};
  std::any removed = co_await overlay->showDialog(dialog, options);
  (void)removed;
}

LogoutProgressDialog::LogoutProgressDialog(Gtk::Widget& context, Cairo::RefPtr<Cairo::ImageSurface> backdrop)
    : Screen(kName, &context, Gtk::ORIENTATION_VERTICAL, 0) {
  const AppLocalizations& l = l10n();
  const bool dark = Tokens::isDark(context);
  auto* card = Gtk::manage(new BlurredCard(std::move(backdrop)));
  card->set_name(kCardName);
  // The fill must stay translucent, because the picture is painted beneath it.
  platform::setWidgetCss(*card, BoxDecoration{Tokens::surfaceFor(dark).withOpacity(0.72),
                                               Tokens::kBrandYellow.withOpacity(0.55), 1, kCardRadius}
                                        .css() +
                                    " padding: 28px 26px;");
  card->set_size_request(280, -1);

  auto* spinner = Gtk::manage(new platform::Spinner());
  spinner->set_name(kSpinnerName);
  spinner->set_size_request(36, 36);
  spinner->set_halign(Gtk::ALIGN_CENTER);
  platform::setWidgetCss(*spinner, "color: " + Tokens::kBrandYellow.css() + ";");
  spinner->start();
  card->pack_start(*spinner, Gtk::PACK_SHRINK);

  auto* title = centredDialogText(kitTextLabel(l.signingOut(), kitTextStyle(17, 700, Tokens::textPrimary(dark)), kTitleName));
  title->set_margin_top(6);
  card->pack_start(*title, Gtk::PACK_SHRINK);
  card->pack_start(
      *centredDialogText(kitTextLabel(l.signingOutSubtitle(), kitTextStyle(13, 400, Tokens::textSecondary(dark)), kSubtitleName)),
      Gtk::PACK_SHRINK);
  pack_start(*card, Gtk::PACK_SHRINK);
  show_all();
}

}  // namespace nelvo
