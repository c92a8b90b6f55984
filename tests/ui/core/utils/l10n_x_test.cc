/*
 * Proves that a widget gets its catalogue from the nearest ancestor that has one attached. With
 * none attached, maybeL10n gives null while l10n throws; a catalogue attached later on the inner
 * box hides the root's from the label but not from the root itself.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <stdexcept>

#include "core/utils/l10n_x.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo {
// Only the identity of the catalogue matters here.
class AppLocalizations;
}

namespace {

TEST(L10nXTest, WidgetsReadTheCatalogueAttachedAboveThem) {
  nelvo::uitest::ensureGtk();
  Gtk::Box root;
  auto* inner = Gtk::manage(new Gtk::Box());
  auto* leaf = Gtk::manage(new Gtk::Label("x"));
  root.add(*inner);
  inner->add(*leaf);
  EXPECT_EQ(nelvo::L10nX::maybeL10n(*leaf), nullptr);
  EXPECT_THROW(nelvo::L10nX::l10n(*leaf), std::logic_error);

  // Made-up addresses do because only pointers are compared; the empty deleter keeps shared_ptr
  // from freeing them.
  auto* fake = reinterpret_cast<nelvo::AppLocalizations*>(0x1000);
  nelvo::L10nX::attach(root, std::shared_ptr<nelvo::AppLocalizations>(fake, [](nelvo::AppLocalizations*) {}));
  EXPECT_EQ(&nelvo::L10nX::l10n(*leaf), fake);
  auto* nearer = reinterpret_cast<nelvo::AppLocalizations*>(0x2000);
  nelvo::L10nX::attach(*inner, std::shared_ptr<nelvo::AppLocalizations>(nearer, [](nelvo::AppLocalizations*) {}));
  EXPECT_EQ(&nelvo::L10nX::l10n(*leaf), nearer);
  EXPECT_EQ(&nelvo::L10nX::l10n(root), fake);
}

}  // namespace
