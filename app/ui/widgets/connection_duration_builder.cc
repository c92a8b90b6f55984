/*
 * Shows a duration in a view made by a callback and follows a stream of later durations. A feed
 * supplies the first reading and the stream. A tick that changes the whole seconds goes to the
 * updater first, and the view is rebuilt when there is no updater or it declines. Changing the
 * feed cancels the old subscription before the new source is read.
 */
#include "ui/widgets/connection_duration_builder.h"

#include "core/services/vpn/unified_vpn_service.h"

namespace nelvo {

namespace {
// Rounds toward zero: 1,999,999 microseconds give 1 and 2,000,000 give 2.
std::int64_t wholeSeconds(std::chrono::microseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}
}  // namespace

ConnectionDurationFeed ConnectionDurationFeed::of(const std::shared_ptr<UnifiedVpnService>& service) {
  ConnectionDurationFeed feed;
  feed.owner = service.get();
  if (!service) return feed;
  UnifiedVpnService* raw = service.get();
  // The builder keeps the service alive while it uses these.
  feed.current = [raw] { return raw->getConnectionDurationAsDuration(); };
  feed.stream = [raw] { return raw->connectionDurationStream(); };
  return feed;
}

ConnectionDurationBuilder::ConnectionDurationBuilder(std::shared_ptr<UnifiedVpnService> service, Builder builder)
    : ConnectionDurationBuilder(ConnectionDurationFeed::of(service), std::move(builder)) {
  // The feed holds only a raw pointer. The parameter keeps the service alive through the delegated
  // constructor, and from here the member does.
  service_ = std::move(service);
}

ConnectionDurationBuilder::ConnectionDurationBuilder(ConnectionDurationFeed feed, Builder builder, Updater updater)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      feed_(std::move(feed)),
      builder_(std::move(builder)),
      updater_(std::move(updater)) {
  set_name("connection_duration_builder");
  subscribe();
  rebuild();
}

void ConnectionDurationBuilder::setService(std::shared_ptr<UnifiedVpnService> service) {
  if (service.get() == feed_.owner) return;
  setFeed(ConnectionDurationFeed::of(service));
  // Stored after setFeed, which resets service_; the other order would drop the new service.
  service_ = std::move(service);
}

void ConnectionDurationBuilder::setFeed(ConnectionDurationFeed feed) {
  if (feed.owner == feed_.owner) return;
  subscription_.cancel();
  feed_ = std::move(feed);
  service_.reset();
  subscribe();
  rebuild();
}

void ConnectionDurationBuilder::subscribe() {
  duration_ = feed_.current ? feed_.current() : std::chrono::microseconds(0);
  // The subscription is this widget's own: it ends with the widget.
  if (feed_.stream) subscription_ = feed_.stream().listen([this](const std::chrono::microseconds& d) { onTick(d); });
}

void ConnectionDurationBuilder::onTick(std::chrono::microseconds duration) {
  // Compared with the last accepted duration: after 5.2 s a tick of 5.9 s is ignored and 6.0 s
  // passes.
  if (wholeSeconds(duration) == wholeSeconds(duration_)) return;
  duration_ = duration;
  if (child_ && updater_ && updater_(*child_, duration_)) return;
  rebuild();
}

void ConnectionDurationBuilder::rebuild() {
  if (child_) {
    remove(*child_);
    child_ = nullptr;
  }
  // The old view is already out, so a missing builder or a null result leaves the box empty.
  if (!builder_) return;
  child_ = builder_(*this, duration_);
  if (!child_) return;
  pack_start(*child_, true, true);
  child_->show();
}

}  // namespace nelvo
