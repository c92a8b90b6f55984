#pragma once
// What the entry gate offers the screen it shows: show the sign-in screen in
// the gate, or open the main screen in it (privacy step first). Found from
// any widget below it by walking up the parents; it never rebuilds anything.
#include <gtkmm/box.h>

#include <functional>
#include "platform/ui/draw_through.h"

namespace nelvo {

class AppEntryGateScope : public Gtk::Box {
 public:
  AppEntryGateScope(Gtk::Widget& child, std::function<void()> showLogin, std::function<void()> openMain);

  void showLogin() const;
  void openMain() const;
  Gtk::Widget* child() const { return child_; }

  // The nearest scope above `context` (itself included), or null.
  static AppEntryGateScope* maybeOf(Gtk::Widget& context);

 private:
  Gtk::Widget* child_;
  std::function<void()> showLogin_;
  std::function<void()> openMain_;

 protected:
  // No look of its own: drawn by drawing what it holds.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override { return platform::drawChildrenOnly(*this, cr); }
};

}  // namespace nelvo
