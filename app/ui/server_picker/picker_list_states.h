#pragma once
// What a server picker's list shows besides its servers (no servers, no
// match, loading: an icon over a centred text that wraps at the list's
// width, and the link that clears the search) and the slots whose content
// is built anew only when what it shows changes (the header line, an empty
// tab's notice).
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

#include "platform/ui/color.h"

namespace nelvo {

// A centred label that wraps at its parent's width instead of widening it.
Gtk::Label* pickerWrappedLabel(const std::string& text, double size, int weight, platform::Color color);

// A column of the icon `icon` (`iconSize` px, the tertiary text colour) over
// `text` (`textSize`, the secondary text colour), `spacing` apart.
Gtk::Box* pickerNoticeBox(const Gtk::Widget& context, int spacing, const char* icon, int iconSize,
                          const std::string& text, double textSize);

// The link under a search's empty result that clears the search.
Gtk::Widget* pickerClearSearchLink(const std::string& text, double size, const char* name,
                                   std::function<void()> onTap);

// Whether `slot` must show something new for `signature` (the one it holds
// is `held`); when so its old content is gone and `held` is the new one.
bool pickerRenewSlot(Gtk::Box& slot, std::string& held, const std::string& signature);

}  // namespace nelvo
