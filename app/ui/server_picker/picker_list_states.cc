/*
 * Builds the centred widgets a picker's list shows in place of servers, and empties a slot when
 * its content is out of date. The notice stacks an icon over the wrapped label, with colours
 * picked from the context's dark or light look. The slot check builds nothing itself: after a true
 * result the caller fills the emptied slot.
 */
#include "ui/server_picker/picker_list_states.h"

#include "core/themes/premium_ui_tokens.h"
#include "ui/components/kit_icon.h"
#include "ui/server_picker/server_picker_tile.h"
#include "ui/widgets/clickable_widget.h"

namespace nelvo {

Gtk::Label* pickerWrappedLabel(const std::string& text, double size, int weight, platform::Color color) {
  auto* label = pickerLabel(text, size, weight, color, false);
  label->set_line_wrap(true);
  label->set_single_line_mode(false);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_xalign(0.5);
  label->set_max_width_chars(1);  // wraps at the list's width instead of widening it
  return label;
}

Gtk::Box* pickerNoticeBox(const Gtk::Widget& context, int spacing, const char* icon, int iconSize,
                          const std::string& text, double textSize) {
  const bool dark = PremiumUiTokens::isDark(context);
  auto* box = pickerVBox(spacing);
  box->pack_start(*Gtk::manage(new KitIcon(icon, PremiumUiTokens::textTertiary(dark), iconSize)), Gtk::PACK_SHRINK);
  box->pack_start(*pickerWrappedLabel(text, textSize, 500, PremiumUiTokens::textSecondary(dark)), Gtk::PACK_SHRINK);
  return box;
}

Gtk::Widget* pickerClearSearchLink(const std::string& text, double size, const char* name,
                                   std::function<void()> onTap) {
  auto* link = pickerLabel(text, size, 600, PremiumUiTokens::kBrandYellow, false);
  auto* box = pickerHBox();
  box->set_border_width(4);
  box->pack_start(*link, Gtk::PACK_SHRINK, 6);
  // The border and the label's padding lie inside the clickable box, so the tap area reaches 10 px
  // past the text at each side.
  auto* clear = Gtk::manage(new ClickableWidget(box, std::move(onTap)));
  clear->set_name(name);
  clear->set_halign(Gtk::ALIGN_CENTER);
  return clear;
}

bool pickerRenewSlot(Gtk::Box& slot, std::string& held, const std::string& signature) {
  if (signature == held) return false;
  held = signature;
  // `get_children` returns its own list, so deleting a child, which takes it out of the slot, does
  // not upset the loop.
  for (auto* child : slot.get_children()) delete child;
  return true;
}

}  // namespace nelvo
