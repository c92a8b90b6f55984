/*
 * Builds the frame of a bottom sheet and opens such sheets as something a caller can await. The
 * opener looks up the overlay above the given widget, lets the builder make the content, and
 * suspends until the modal route ends; the closing value then travels back untyped for the caller
 * to unpack. The shell stacks a drag handle, the headings or a header, and the body, and takes its
 * colours from the theme in force when it is constructed.
 */
#include "ui/screens/settings/vpn_profile_sheet_chrome.h"

#include <gtkmm/scrolledwindow.h>

#include "core/themes/premium_ui_tokens.h"
#include "platform/ui/css.h"
#include "platform/ui/fitting_scroller.h"
#include "platform/ui/overlay.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/widgets/clickable_widget.h"

namespace nelvo {

namespace {

using SheetTokens = PremiumUiTokens;

// Takes the shared pointer by value, so the coroutine frame keeps the route alive for as long as
// its result is pending.
platform::Task<std::any> awaitVpnSheetRoute(std::shared_ptr<platform::ModalRoute> route) {
  std::any result = co_await route->result();
  co_return result;
}

Gtk::Label* vpnSheetHeading(const std::string& text, const TextAppearance& style, const std::string& name,
                            Gtk::Align align) {
  auto* label = kitTextLabel(text, style, name);
  // -1 lifts the label's width limit. The label then fills the row, so its text is placed by
  // xalign, and lines that wrap by justify; an alignment other than centre ends up at the left.
  label->set_max_width_chars(-1);
  label->set_halign(Gtk::ALIGN_FILL);
  label->set_xalign(align == Gtk::ALIGN_CENTER ? 0.5f : 0.0f);
  label->set_justify(align == Gtk::ALIGN_CENTER ? Gtk::JUSTIFY_CENTER : Gtk::JUSTIFY_LEFT);
  return label;
}

}  // namespace

VpnProfileSheetShell::VpnProfileSheetShell(VpnProfileSheetShellFields fields)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name(kName);
  const bool dark = SheetTokens::isDark(*this);
  platform::setWidgetCss(*this, "background-color: " + SheetTokens::surfaceFor(dark).css() + "; border-radius: " +
                                    std::to_string(kTopRadius) + "px " + std::to_string(kTopRadius) +
                                    "px 0 0;");

  auto* handle = Gtk::manage(new Gtk::Box());
  handle->set_name(kHandleName);
  handle->set_size_request(40, 4);
  handle->set_halign(Gtk::ALIGN_CENTER);
  handle->set_margin_top(10);
  handle->set_margin_bottom(6);
  platform::setWidgetCss(*handle,
                         BoxDecoration{SheetTokens::textTertiary(dark).withOpacity(0.5), std::nullopt, 0, 2.0}.css());
  pack_start(*handle, Gtk::PACK_SHRINK);

  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  // A header wins: with one set, title and subtitle are ignored. An absent title or subtitle adds
  // no widget and so no gap.
  if (fields.header) {
    column->pack_start(*fields.header, Gtk::PACK_SHRINK);
  } else {
    if (fields.title) {
      auto* title = vpnSheetHeading(*fields.title, kitTextStyle(20, 700, SheetTokens::textPrimary(dark)), kTitleName,
                                    fields.titleAlign);
      title->set_margin_top(6);
      column->pack_start(*title, Gtk::PACK_SHRINK);
    }
    if (fields.subtitle) {
      auto* subtitle = vpnSheetHeading(*fields.subtitle, kitTextStyle(14, 400, SheetTokens::textSecondary(dark)),
                                       kSubtitleName, fields.subtitleAlign);
      subtitle->set_margin_top(6);
      column->pack_start(*subtitle, Gtk::PACK_SHRINK);
    }
  }
  if (fields.body) {
    fields.body->set_margin_top(16);
    column->pack_start(*fields.body, Gtk::PACK_SHRINK);
  }

  // The column holds the headings as well as the body, so they scroll together while the handle,
  // packed outside, stays put.
  auto* scroll = Gtk::manage(new platform::FittingScroller(kMaxContentHeight));
  scroll->set_name(kScrollName);
  scroll->set_shadow_type(Gtk::SHADOW_NONE);
  // The insets sit outside the scrolled area: the natural height the area
  // passes on leaves its child's margins out.
  scroll->set_margin_start(20);
  scroll->set_margin_end(20);
  scroll->set_margin_bottom(16);
  scroll->add(*column);
  pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

platform::Task<std::any> showVpnProfileModalSheet(Gtk::Widget& context, const VpnProfileSheetBuilder& build) {
  platform::Overlay* overlay = platform::Overlay::maybeOf(context);
  // Checked before the builder runs, so no managed widget is made that no container would take
  // over.
  if (!overlay || !build) co_return std::any();
  Gtk::Widget* content = build(context);
  if (!content) co_return std::any();
  platform::ModalOptions options;
  options.barrierColor = platform::kBlack;
  options.barrierOpacity = kVpnProfileSheetBarrierOpacity;
  // The shell draws its own rounded surface; the holder stays transparent.
  options.styleClasses = {"nelvo-bare"};
  auto route = overlay->openBottomSheet(content, options);
  std::any result = co_await awaitVpnSheetRoute(route);
  co_return result;
}

ClickableWidget* vpnProfileSheetTextButton(const std::string& text, const std::string& name,
                                           std::function<void()> onTap) {
  auto* label = kitTextLabel(text, kitTextStyle(15, 600, SheetTokens::textSecondary(true)));
  label->set_halign(Gtk::ALIGN_CENTER);
  label->set_xalign(0.5f);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  // A minimum height, set on the label because it is the whole content of the clickable widget; -1
  // leaves the width to the text.
  label->set_size_request(-1, 44);
  auto* button = Gtk::manage(new ClickableWidget(label, std::move(onTap)));
  button->set_name(name);
  return button;
}

}  // namespace nelvo
