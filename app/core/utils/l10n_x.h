#pragma once
// The message catalogue of a UI context: the root view attaches the current
// catalogue to the top of its widget tree and every widget below reads it.
#include <functional>
#include <memory>

#include "platform/ui/change_notifier.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

class AppLocalizations;

class L10nX {
 public:
  // The catalogue of `context` (the nearest one attached on the way up).
  // A context without a catalogue is a programming error: throws std::logic_error.
  static AppLocalizations& l10n(const Gtk::Widget& context);
  // The same, or null when there is none.
  static AppLocalizations* maybeL10n(const Gtk::Widget& context);
  // Attaches `catalogue` to `root` (replacing an earlier one); the widget
  // keeps it alive. Listeners of catalogueChanges() hear of it at once.
  static void attach(Gtk::Widget& root, std::shared_ptr<AppLocalizations> catalogue);
  // Applies the texts of the catalogue above `widget` now and again whenever
  // the widget moves into another tree (widgets are usually built before they
  // are placed, so the catalogue is found only then). English until there is one.
  static void follow(Gtk::Widget& widget, std::function<void(const AppLocalizations&)> apply);
  // Notifies after every attach: screens that show texts reset them
  // (Screen::followLanguage).
  static platform::ChangeNotifier& catalogueChanges();
};

}  // namespace nelvo
