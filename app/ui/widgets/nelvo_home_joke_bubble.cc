#include "ui/widgets/nelvo_home_joke_bubble.h"

#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include "core/content/nelvo_joke_catalog.h"
#include "core/content/nelvo_joke_service.h"
#include "platform/async/spawn.h"
#include "platform/ui/css.h"
#include "ui/components/kit_icon.h"
#include "ui/widgets/clickable_widget.h"
#include "ui/widgets/nelvo_speech_bubble.h"
#include "platform/ui/spinner.h"

namespace nelvo {

NelvoHomeJokeBubble::NelvoHomeJokeBubble(bool visible, JokeSource source)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), visible_(visible), source_(std::move(source)) {
  set_name("nelvo_home_joke_bubble");
  // The host places the block (left edge, width); aligned to its end it
  // would shrink to the bubble's small natural width instead.
  set_halign(Gtk::ALIGN_FILL);
  if (!source_) source_ = [] { return NelvoJokeService::instance().nextJoke(); };

  joke_ = NelvoJokeCatalog::current();
  bubble_ = Gtk::make_managed<NelvoSpeechBubble>(joke_);
  pack_start(*bubble_, false, false);

  // The chip: a small dark rounded pill with a refresh icon (a spinner while
  // loading) and the fixed English word "Joke", drawn faint.
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 5);
  row->set_name("joke_chip_content");
  platform::setWidgetCss(*row,
                         "background-color: rgba(6,16,45,0.78); border-radius: 12px; padding: 3px 10px 3px 8px;");
  refreshIcon_ = Gtk::make_managed<KitIcon>("refresh", platform::kWhite, 14);
  spinner_ = Gtk::make_managed<platform::Spinner>();
  spinner_->set_size_request(14, 14);
  spinner_->set_no_show_all(true);
  platform::setWidgetCss(*spinner_, "color: white;");
  auto* label = Gtk::make_managed<Gtk::Label>("Joke");
  label->set_name("joke_chip_label");
  platform::setWidgetCss(*label, "color: white; font-size: 12px; font-weight: 600;");
  row->pack_start(*refreshIcon_, false, false);
  row->pack_start(*spinner_, false, false);
  row->pack_start(*label, false, false);
  chip_ = Gtk::make_managed<ClickableWidget>(row, [this] { _reloadJoke(); });
  chip_->set_name("joke_chip");
  // At the right under the bubble in every language: the bubble itself keeps
  // its place beside the eye and its tail on the left in right-to-left text.
  const auto keepChipRight = [chip = chip_] {
    chip->set_halign(chip->get_direction() == Gtk::TEXT_DIR_RTL ? Gtk::ALIGN_START : Gtk::ALIGN_END);
  };
  keepChipRight();
  chip_->signal_direction_changed().connect([keepChipRight](Gtk::TextDirection) { keepChipRight(); });
  chip_->set_opacity(kChipOpacity);
  pack_start(*chip_, false, false);

  fade_ = std::make_unique<platform::AnimationController>(*this, kFade);
  fade_->setCurve(platform::Curve::kEaseOutCubic);
  fade_->setValue(visible_ ? 1.0 : 0.0);
  fadeListener_ = fade_->addListener([this] { applyFade(); });
  applyFade();
  show_all();
  _reloadJoke();
}

NelvoHomeJokeBubble::~NelvoHomeJokeBubble() { alive_.reset(); }

void NelvoHomeJokeBubble::setVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (visible_) fade_->forward();
  else fade_->reverse();
  applyFade();
}

void NelvoHomeJokeBubble::applyFade() {
  set_opacity(fade_->value());
  // Hidden: no pointer input reaches the bubble or the chip.
  bubble_->set_sensitive(visible_);
  chip_->setEnabled(visible_ && !loading_);
}

void NelvoHomeJokeBubble::setLoading(bool loading) {
  loading_ = loading;
  refreshIcon_->set_visible(!loading_);
  spinner_->set_visible(loading_);
  if (loading_) spinner_->start();
  else spinner_->stop();
  applyFade();
}

void NelvoHomeJokeBubble::_reloadJoke() {
  if (loading_) return;
  setLoading(true);
  platform::spawn(reload(this, alive_.token(), source_));
}

platform::Task<void> NelvoHomeJokeBubble::reload(NelvoHomeJokeBubble* self, platform::AliveToken alive,
                                                 JokeSource source) {
  std::string joke;
  bool failed = false;
  try {
    platform::Task<std::string> next = source();
    joke = co_await std::move(next);
  } catch (...) {
    failed = true;
  }
  if (alive.expired()) co_return;  // the bubble went away: the answer is dropped
  self->joke_ = failed ? NelvoJokeCatalog::pickNew() : joke;
  self->bubble_->setText(self->joke_);
  self->setLoading(false);
}

}  // namespace nelvo
