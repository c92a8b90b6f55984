#pragma once
// The help page ("settings_faq"): six general and eight settings questions,
// each a row that opens on its own to show the answer, and a way to the
// support desk at the end. Built from the catalogue of the page's language.
#include <functional>
#include <string>

#include "platform/ui/screen.h"

namespace nelvo {

class FaqScreen : public platform::Screen {
 public:
  static constexpr const char* kName = "FaqScreen";
  static constexpr const char* kRouteName = "settings_faq";
  static constexpr const char* kHeaderName = "faq_header";
  static constexpr const char* kGeneralName = "faq_general";
  static constexpr const char* kSettingsName = "faq_settings";
  static constexpr const char* kContactName = "faq_contact";
  static constexpr const char* kContactButtonName = "faq_contact_support";
  // Rows are named kRowPrefix + their place (0..13); answers kAnswerPrefix + place.
  static constexpr const char* kRowPrefix = "faq_row_";
  static constexpr const char* kAnswerPrefix = "faq_answer_";
  static constexpr const char* kDividerName = "faq_divider";
  static constexpr int kEntries = 14;

  // `openSupport` pushes the ticket list; none pushes it on the navigator.
  explicit FaqScreen(Gtk::Widget& context, std::function<void()> openSupport = nullptr);

  bool expanded(int index) const;
  // What a tap on row `index` does.
  void toggle(int index);

 private:
  void rebuild();

  std::function<void()> openSupport_;
  std::vector<bool> open_ = std::vector<bool>(kEntries, false);
  Gtk::Box* content_ = nullptr;
};

Gtk::Widget* makeFaqScreen();

}  // namespace nelvo
