#pragma once
// Walking a form with real key presses (see pressKey and typeText): a click
// into the first field, typing, Tab to the next stop, and so on to the main
// button; and back again with Shift+Tab.
#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/form_field.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo::uitest {

// One place the focus stops at on the way through a form: a field that is
// typed into, or a control inside a field that Tab also reaches (no text).
struct KeyStop {
  const char* name;
  std::string text;
};

// Whether the window's focus is on the widget named `name` under `root` or
// inside it.
inline bool focusIn(Gtk::Window& window, Gtk::Widget* root, const char* name) {
  Gtk::Widget* target = findNamed(root, name);
  Gtk::Widget* focus = window.get_focus();
  return target && focus && (focus == target || focus->is_ancestor(*target));
}

// The name of the focused widget or of its nearest named parent.
inline std::string focusName(Gtk::Window& window) {
  for (Gtk::Widget* w = window.get_focus(); w; w = w->get_parent())
    if (!std::string(w->get_name()).empty() && w->get_name().find("Gtk") != 0) return w->get_name();
  return "nothing";
}

// Walks `stops` forwards from a click into the first field: types each
// field's text and presses Tab to the next; ends on the main button.
inline void walkForwards(Gtk::Window& window, const std::function<Gtk::Widget*()>& form,
                         const std::vector<KeyStop>& stops, const char* mainButton,
                         const std::function<void()>& beforeTab = {}) {
  auto* first = findNamed<platform::FormTextField>(form(), stops.front().name);
  ASSERT_NE(first, nullptr) << stops.front().name;
  clickThroughServer(first->entry(), window);
  for (std::size_t i = 0; i < stops.size(); ++i) {
    SCOPED_TRACE(stops[i].name);
    ASSERT_TRUE(pumpRealTimeOnly([&] { return focusIn(window, form(), stops[i].name); }, 30000))
        << "the focus is on " << focusName(window);
    if (!stops[i].text.empty()) {
      typeText(window, stops[i].text);
      auto* field = findNamed<platform::FormTextField>(form(), stops[i].name);
      ASSERT_NE(field, nullptr);
      EXPECT_EQ(field->text(), stops[i].text);
    }
    if (beforeTab) beforeTab();
    pressKey(window, GDK_KEY_Tab);
  }
  ASSERT_TRUE(pumpRealTimeOnly([&] { return focusIn(window, form(), mainButton); }, 30000))
      << "after the last field the focus is on " << focusName(window);
}

// Walks `stops` backwards from the main button with Shift+Tab.
inline void walkBackwards(Gtk::Window& window, const std::function<Gtk::Widget*()>& form,
                          const std::vector<KeyStop>& stops, const char* mainButton) {
  ASSERT_TRUE(focusIn(window, form(), mainButton));
  for (auto it = stops.rbegin(); it != stops.rend(); ++it) {
    pressKey(window, GDK_KEY_ISO_Left_Tab);
    ASSERT_TRUE(pumpRealTimeOnly([&] { return focusIn(window, form(), it->name); }, 30000))
        << "Shift+Tab to " << it->name << " left the focus on " << focusName(window);
  }
}

}  // namespace nelvo::uitest
