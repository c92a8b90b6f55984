#pragma once
// The frame the account's settings pages share (VPN profiles, VPN password):
// their column scrolls under the page bar and a pull at its top reloads.

#include <gtkmm/box.h>

#include <functional>
#include <string>

#include "core/http/api_error.h"
#include "platform/async/task.h"
#include "platform/ui/color.h"

namespace nelvo {

class AppLocalizations;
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

// The text of a page's failed load: `signInText` when signing in again is
// what helps, the connection text when the service was out of reach, and
// `failedText` for an error answer or one that cannot be read.
std::string accountLoadFailureText(const AppLocalizations& l, ApiLoadFailure failure, const std::string& signInText,
                                   const std::string& failedText);

// Adds to `content` the red banner of a failed load (see
// accountLoadFailureText) and, unless signing in is what helps, a Retry
// button that runs `retry`.
void addAccountLoadFailure(Gtk::Box& content, const AppLocalizations& l, ApiLoadFailure failure,
                           const std::string& signInText, const std::string& failedText, std::function<void()> retry,
                           const char* bannerName, const char* retryName);

}  // namespace nelvo
