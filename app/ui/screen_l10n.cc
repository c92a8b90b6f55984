// Screen::l10n lives in the application library: the catalogue is the
// application's, the rest of the screen base is toolkit-level.
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "platform/ui/screen.h"

namespace nelvo::platform {

const AppLocalizations& Screen::l10n() {
  if (catalogue_) return *catalogue_;
  const AppLocalizations* found = nullptr;
  if (context_ && !contextAlive_.expired()) found = L10nX::maybeL10n(*context_);
  if (!found) found = L10nX::maybeL10n(*this);
  // Not placed yet and no context: English for now, and a later call (once
  // the screen is in the tree) looks again.
  if (!found) return AppLocalizations::forLocale("en");
  // The shared catalogue of that language (it lives as long as the program), so
  // a catalogue replaced at the root later never leaves this screen dangling.
  catalogue_ = &AppLocalizations::forLocale(found->localeName());
  context_ = nullptr;
  return *catalogue_;
}

}  // namespace nelvo::platform
