// Screen::l10n lives in the application library: the catalogue is the
// application's, the rest of the screen base is toolkit-level.
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "platform/ui/screen.h"

#include <memory>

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

void Screen::followLanguage(std::function<void()> applyTexts) {
  applyTexts();
  // Whether these texts came from a catalogue of the tree (not the English
  // stand-in of a screen that is not placed yet).
  auto placed = std::make_shared<bool>(catalogue_ != nullptr);
  listen(L10nX::catalogueChanges(), [this, applyTexts, placed] {
    // Looked up again from the tree, where the new catalogue now sits.
    catalogue_ = nullptr;
    applyTexts();
    *placed = catalogue_ != nullptr;
  });
  // Built before it was placed: once it lands under a catalogue, the texts
  // follow that one.
  signal_hierarchy_changed().connect([this, applyTexts, placed](Gtk::Widget*) {
    if (*placed || !L10nX::maybeL10n(*this)) return;
    catalogue_ = nullptr;
    applyTexts();
    *placed = true;
  });
}

}  // namespace nelvo::platform
