#pragma once
// A server's grid tile or recommended card: flag, place, address line,
// signal bars and the heart on a rounded card. Handed another server (or
// the same one changed), it shows it in place, so a grid that scrolls hands
// the tiles leaving the view to the servers coming into it instead of
// making new ones.
#include <functional>
#include <string>

#include "ui/server_picker/server_picker_tile.h"

namespace nelvo {

class SignalBars;

struct ServerPickerCardFields {
  // A dimmed card ignores taps; its heart still works.
  bool dimmed = false;
  bool favorite = false;
  bool selected = false;
  int signalLevel = 0;
  std::function<void()> onFavorite;
  std::function<void()> onTap;
};

class ServerPickerCard : public ClickableWidget {
 public:
  // `context` gives the colours; it holds the card as long as the card lives.
  // The flag disc of a grid tile and of a wide card.
  static constexpr double kFlagSize = 36;
  static constexpr double kWideFlagSize = 48;
  ServerPickerCard(const Gtk::Widget& context, bool wide, const VpnServer& server, ServerPickerCardFields fields);
  void refill(const VpnServer& server, ServerPickerCardFields fields);
  bool wide() const { return wide_; }

 private:
  void placeFlag(const VpnServer& server);
  void placeHeart(bool favorite, std::function<void()> onFavorite);
  void placeBars(int level);
  void placeTexts(const VpnServer& server);
  void applyState(const ServerPickerCardFields& fields);

  const Gtk::Widget* context_;
  bool wide_;
  DecoratedBox* box_ = nullptr;
  // The boxes the flag, the heart and the bars sit in.
  Gtk::Box* flagParent_ = nullptr;
  Gtk::Box* heartParent_ = nullptr;
  Gtk::Box* info_ = nullptr;
  Gtk::Label* name_ = nullptr;
  Gtk::Label* address_ = nullptr;
  Gtk::Widget* flag_ = nullptr;
  FavoriteHeart* heart_ = nullptr;
  SignalBars* bars_ = nullptr;
  std::string flagKey_;
};

}  // namespace nelvo
