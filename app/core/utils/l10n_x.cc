/*
 * Stores a shared catalogue as GObject data on a root widget and finds it again by walking up the
 * parents. Attaching also fires a process-wide notifier, while follow() reacts to changes of a
 * widget's hierarchy.
 */
#include "core/utils/l10n_x.h"

#include <gtkmm/container.h>
#include <gtkmm/widget.h>

#include <stdexcept>

#include "l10n/app_localizations.h"

namespace nelvo {

namespace {
const char* kCatalogueKey = "nelvo-l10n-catalogue";
}

AppLocalizations* L10nX::maybeL10n(const Gtk::Widget& context) {
  for (auto* w = const_cast<Gtk::Widget*>(&context); w; w = w->get_parent()) {
    if (auto* held = static_cast<std::shared_ptr<AppLocalizations>*>(g_object_get_data(G_OBJECT(w->gobj()), kCatalogueKey)))
      return held->get();
  }
  return nullptr;
}

AppLocalizations& L10nX::l10n(const Gtk::Widget& context) {
  if (auto* catalogue = maybeL10n(context)) return *catalogue;
  throw std::logic_error("no message catalogue above this widget");
}

void L10nX::attach(Gtk::Widget& root, std::shared_ptr<AppLocalizations> catalogue) {
  // The widget's data slot owns this heap copy; GLib runs the deleter when the slot is replaced or
  // the widget is finalized.
  auto* held = new std::shared_ptr<AppLocalizations>(std::move(catalogue));
  g_object_set_data_full(G_OBJECT(root.gobj()), kCatalogueKey, held,
                         [](gpointer p) { delete static_cast<std::shared_ptr<AppLocalizations>*>(p); });
  catalogueChanges().notifyListeners();
}

platform::ChangeNotifier& L10nX::catalogueChanges() {
  // Never deleted, so it stays valid during static destruction at exit.
  static auto* changes = new platform::ChangeNotifier();
  return *changes;
}

void L10nX::follow(Gtk::Widget& widget, std::function<void(const AppLocalizations&)> apply) {
  auto update = [&widget, apply] {
    const AppLocalizations* l = maybeL10n(widget);
    apply(l ? *l : AppLocalizations::forLocale("en"));
  };
  update();
  // A new attach() on the same tree does not run this; catalogueChanges() reports that case.
  widget.signal_hierarchy_changed().connect([update](Gtk::Widget*) { update(); });
}

}  // namespace nelvo
