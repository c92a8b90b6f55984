#pragma once
// A window holding what the root view gives the shared dialogs: the theme,
// the English catalogue, a navigator under the process-wide root navigator
// key and the overlay above it, with transitions off.
#include <gtkmm.h>

#include <string>

#include "core/themes/app_themes.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations_delegate.h"
#include "nelvo_vpn_app.h"
#include "platform/async/spawn.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/scroll_into_view.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo::uitest {

class RootOverlayFixture : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    root = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    AppThemes::install(*root);
    L10nX::attach(*root, std::shared_ptr<AppLocalizations>(lookupAppLocalizations("en")));
    navigator = Gtk::manage(new platform::Navigator());
    navigator->setTransitionDuration(0);
    for (const char* name : {"home", "other"})
      navigator->addRoute(name, [name](const platform::RouteSettings&) -> Gtk::Widget* {
        auto* page = Gtk::manage(new Gtk::Label(name));
        page->set_name(std::string("page_") + name);
        page->get_style_context()->add_class("nelvo-page");
        page->show();
        return page;
      });
    overlay = Gtk::manage(new platform::Overlay(navigator));
    overlay->setTransitionDuration(0);
    root->pack_start(*overlay, true, true);
    window->add(*root);
    showWindow();
  }
  // Puts the navigator under the root key and shows its first page.
  void attachRootKey() {
    navigator->setKey(&rootNavigatorKey());
    (void)navigator->pushNamed("home");
    settle();
  }
  void TearDown() override {
    navigator->setKey(nullptr);
    WindowFixture::TearDown();
  }
  // Lets GTK draw and lay out for `ms` of real time without moving a
  // virtual clock (settle() moves it to the next timer when the loop idles).
  static void pumpUi(int ms = 60) {
    const gint64 end = g_get_monotonic_time() + ms * 1000;
    while (g_get_monotonic_time() < end) {
      while (gtk_events_pending()) gtk_main_iteration_do(false);
      g_usleep(2000);
    }
  }
  // Pushes a page route named `routeName` whose page `build` makes, and waits
  // until the page is on screen and, with `waitForLoad`, done loading.
  template <class Page, class Build>
  void pushPage(const char* routeName, Page*& page, Build build, bool waitForLoad) {
    platform::PageRoute route;
    route.settings.name = routeName;
    route.builder = [&page, build](const platform::RouteSettings&) -> Gtk::Widget* {
      page = build();
      return page;
    };
    platform::spawn(navigator->push(std::move(route)));
    ASSERT_TRUE(pumpUntil([&] { return page && page->get_mapped() && (!waitForLoad || !page->loading()); }));
    settle();
  }
  // Clicks `w` as a user would, once it is on screen and scrolled into view;
  // a snack bar left by the step before could lie over it.
  void clickOnPage(Gtk::Widget* w) {
    ASSERT_NE(w, nullptr);
    overlay->clearSnackBars();
    pumpUntil([&] { return w->get_mapped(); });
    scrollIntoView(*w);
    settle();
    clickThroughServer(*w, *window);
  }
  // A click in the window's top-left corner: on the barrier of an open modal.
  void clickOutside() { clickWindowAt(*window, 10, 10); }
  Gtk::Widget* topContent() const { return overlay->topModal() ? overlay->topModal()->content() : nullptr; }

  test::AppTestEnv env;
  Gtk::Box* root = nullptr;
  platform::Navigator* navigator = nullptr;
  platform::Overlay* overlay = nullptr;
};

}  // namespace nelvo::uitest
