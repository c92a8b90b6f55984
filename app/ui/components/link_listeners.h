#pragma once
// The two invisible wrappers the root view places around every page. Each
// shows its child unchanged and, after the first frame of each insertion,
// does one thing: the e-mail link listener makes sure the three link
// services exist; the promotional push listener hands over a push tap that
// arrived before the navigator existed.
#include <gtkmm/box.h>

#include <functional>

#include "platform/ui/alive_token.h"
#include "platform/ui/draw_through.h"

namespace nelvo {

// The shared wrapper: `afterFirstFrame` runs once per insertion.
class PostFrameWrapper : public Gtk::Box {
 public:
  PostFrameWrapper(const char* name, Gtk::Widget* child, std::function<void()> afterFirstFrame);

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  std::function<void()> afterFirstFrame_;
  bool inserted_ = false;
  platform::AliveScope alive_;

 protected:
  // No look of its own: drawn by drawing what it holds.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override { return platform::drawChildrenOnly(*this, cr); }
};

class EmailVerificationLinkListener : public PostFrameWrapper {
 public:
  static constexpr const char* kName = "EmailVerificationLinkListener";
  explicit EmailVerificationLinkListener(Gtk::Widget* child);
};

class PromotionalPushLinkListener : public PostFrameWrapper {
 public:
  static constexpr const char* kName = "PromotionalPushLinkListener";
  explicit PromotionalPushLinkListener(Gtk::Widget* child);
};

}  // namespace nelvo
