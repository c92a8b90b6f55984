#pragma once
// The frame the account's settings pages share (VPN profiles, VPN password):
// their column scrolls under the page bar and a pull at its top reloads.

#include <gtkmm/box.h>

#include <functional>
#include <string>

#include "platform/async/task.h"
#include "platform/ui/color.h"

namespace nelvo {

class PremiumSettingsScaffold;

// Puts `content` (the column the page rebuilds) with its page margins in a
// scroller whose pull runs `reload`, under a bar titled `title`; returns the
// page to pack.
PremiumSettingsScaffold* accountSettingsPage(Gtk::Box& content, const std::string& title,
                                             std::function<platform::Task<void>()> reload);

// Empties `content` for a rebuild and puts in what stands before the page's
// own content: the banner `signInText` when no account is signed in, the
// spinner while the first load runs. Returns whether the page's own content
// follows.
bool accountSettingsPrologue(Gtk::Box& content, bool signedIn, bool loading, const std::string& signInText,
                             platform::Color bannerColor, const char* bannerName, const char* spinnerName);

}  // namespace nelvo
