#pragma once
// Hands the live connection time to a view it builds: the view is built
// again only when the whole seconds of the duration change, however often
// the service's stream sends. A view that can show a new duration itself is
// handed it instead of being built again, so a ticking clock costs a redraw
// of its text rather than a new view and a new layout of the window.
#include <gtkmm/box.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/async/stream.h"
#include "platform/ui/draw_through.h"

namespace nelvo {

class UnifiedVpnService;

// Where durations come from: the current one and the stream of later ones.
// `owner` tells one source from another (the service object).
struct ConnectionDurationFeed {
  const void* owner = nullptr;
  std::function<std::chrono::microseconds()> current;
  std::function<platform::Stream<std::chrono::microseconds>()> stream;

  static ConnectionDurationFeed of(const std::shared_ptr<UnifiedVpnService>& service);
};

class ConnectionDurationBuilder : public Gtk::Box {
 public:
  // Returns a managed widget showing `duration`.
  using Builder = std::function<Gtk::Widget*(const Gtk::Widget& context, std::chrono::microseconds duration)>;

  // Brings the view it is handed up to `duration` in place; false when it
  // cannot, and the view is built again.
  using Updater = std::function<bool(Gtk::Widget& child, std::chrono::microseconds duration)>;

  ConnectionDurationBuilder(std::shared_ptr<UnifiedVpnService> service, Builder builder);
  ConnectionDurationBuilder(ConnectionDurationFeed feed, Builder builder, Updater updater = {});

  // Built again with another service: the old subscription ends, the
  // duration is read again and the new service's stream followed. The same
  // service changes nothing.
  void setService(std::shared_ptr<UnifiedVpnService> service);
  void setFeed(ConnectionDurationFeed feed);

  std::chrono::microseconds duration() const { return duration_; }
  Gtk::Widget* child() const { return child_; }

 private:
  void subscribe();
  void onTick(std::chrono::microseconds duration);
  void rebuild();

  ConnectionDurationFeed feed_;
  std::shared_ptr<UnifiedVpnService> service_;  // kept alive while followed
  Builder builder_;
  Updater updater_;
  std::chrono::microseconds duration_{0};
  platform::Subscription subscription_;
  Gtk::Widget* child_ = nullptr;

 protected:
  // No look of its own: drawn by drawing what it holds.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override { return platform::drawChildrenOnly(*this, cr); }
};

}  // namespace nelvo
