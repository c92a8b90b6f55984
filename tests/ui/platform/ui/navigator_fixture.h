// A window holding a navigator with a few named pages under an overlay.
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <any>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/spawn.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo::uitest {

// The text serves as both the widget's name and the label's words, so a test can tell from the
// label which route was built and with what arguments.
inline Gtk::Widget* page(const std::string& text) {
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_name(text);
  return label;
}

class NavigatorTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    nav = Gtk::manage(new platform::Navigator());
    for (const char* name : {"home", "details", "settings", "a", "b", "c", "x", "y"})
      nav->addRoute(name, [](const platform::RouteSettings& s) {
        std::string text = s.name;
        // The pointer form of any_cast gives null for an empty or non-string argument, so such a
        // page shows the bare route name; "details" pushed with "de" shows "details:de".
        if (auto* arg = std::any_cast<std::string>(&s.arguments)) text += ":" + *arg;
        return page(text);
      });
    overlay = Gtk::manage(new platform::Overlay(nav));
    window->add(*overlay);
    showWindow();
    (void)nav->pushNamed("home");
  }
  // Records the result a push ends with.
  static platform::Task<void> await(platform::Task<std::any> push, std::shared_ptr<std::optional<std::any>> out) {
    *out = co_await std::move(push);
  }
  // The outer optional stays empty while the route is waiting and is filled when it ends; an empty
  // any inside it then means the route ended without a result.
  std::shared_ptr<std::optional<std::any>> pushAndWatch(const std::string& name, std::any args = {}) {
    auto out = std::make_shared<std::optional<std::any>>();
    platform::spawn(await(nav->pushNamed(name, std::move(args)), out));
    return out;
  }
  platform::Navigator* nav = nullptr;
  platform::Overlay* overlay = nullptr;
};

}  // namespace nelvo::uitest
