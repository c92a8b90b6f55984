#pragma once
// The main screen's joke bubble: the speech bubble with the current joke and,
// under it at the right, a faint "Joke" chip that fetches another one. The
// block fades in and out with its visibility and takes no input while hidden.
#include <gtkmm/box.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/async/task.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/animation_controller.h"

namespace Gtk {
class Label;
class Spinner;
}

namespace nelvo {

class ClickableWidget;
class KitIcon;
class NelvoSpeechBubble;

class NelvoHomeJokeBubble : public Gtk::Box {
 public:
  static constexpr platform::Millis kFade{220};
  static constexpr double kChipOpacity = 0.45;
  using JokeSource = std::function<platform::Task<std::string>()>;

  // `source` replaces the joke service (tests); empty uses NelvoJokeService.
  explicit NelvoHomeJokeBubble(bool visible, JokeSource source = {});
  ~NelvoHomeJokeBubble() override;

  void setVisible(bool visible);
  bool loading() const { return loading_; }
  const std::string& joke() const { return joke_; }
  NelvoSpeechBubble& bubble() { return *bubble_; }
  ClickableWidget& chip() { return *chip_; }
  // 0 hidden .. 1 shown, along the 220 ms fade.
  double shownAmount() const { return fade_->value(); }

  void _reloadJoke();

 private:
  static platform::Task<void> reload(NelvoHomeJokeBubble* self, platform::AliveToken alive, JokeSource source);
  void setLoading(bool loading);
  void applyFade();

  bool visible_;
  JokeSource source_;
  std::string joke_;
  bool loading_ = false;
  NelvoSpeechBubble* bubble_ = nullptr;
  ClickableWidget* chip_ = nullptr;
  KitIcon* refreshIcon_ = nullptr;
  Gtk::Spinner* spinner_ = nullptr;
  std::unique_ptr<platform::AnimationController> fade_;
  platform::ListenerHandle fadeListener_;
  platform::AliveScope alive_;
};

}  // namespace nelvo
