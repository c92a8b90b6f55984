#pragma once
// Brings an expanded country section of a server picker into view once its
// expansion has settled, then leaves a little room under it so its last row
// does not sit flush against the list's bottom edge.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/async/clock.h"

namespace Gtk {
class Widget;
class ScrolledWindow;
}  // namespace Gtk

namespace nelvo {

// The same key object for the same section across rebuilds; it names the
// section's widget while there is one.
class SectionKey {
 public:
  Gtk::Widget* widget() const { return widget_; }
  // Points the key at `widget` until that widget is destroyed.
  void attach(Gtk::Widget& widget);

 private:
  Gtk::Widget* widget_ = nullptr;
  std::shared_ptr<char> attachment_;
};

// A picker's section keys, one per country for as long as the picker lives.
class PickerSectionKeys {
 public:
  std::shared_ptr<SectionKey> keyFor(const std::string& groupKey);
  // Brings the country's section into view once its expansion has settled,
  // while `stillShown` answers true.
  void reveal(const std::string& groupKey, std::function<bool()> stillShown);

 private:
  std::map<std::string, std::shared_ptr<SectionKey>> keys_;
};

class ServerPickerScroll {
 public:
  static constexpr platform::Millis kSettle{260};
  static constexpr platform::Millis kScroll{280};
  static constexpr platform::Millis kNudge{160};
  static constexpr double kTallShare = 0.85;
  static constexpr double kAtEndTolerance = 12;
  static constexpr double kBreathingRoom = 16;
  static constexpr double kMaxBottomInset = 24;

  // Returns at once; scrolls after the next frame and the settle time, while
  // `stillMounted` answers true.
  static void ensureExpandedSectionVisible(std::shared_ptr<SectionKey> key, std::function<bool()> stillMounted);
  static void _nudgeForBottomBreathingRoom(Gtk::Widget& section);

  static Gtk::ScrolledWindow* enclosingScroll(Gtk::Widget& widget);

 private:
  static void scrollNow(std::shared_ptr<SectionKey> key, std::function<bool()> stillMounted);
};

}  // namespace nelvo
