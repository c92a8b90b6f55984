#pragma once
// The two one-tap shortcuts under the connect control and, while connected,
// the session's traffic above them. The "last" card reconnects to the most
// recently used server, the "random" card to a random one, preferring another
// country and healthy servers. A tap never connects by itself: it publishes
// a selection request with auto-connect for the main screen's coordinator.
// The panel learns the last server again from every successful connection.
#include <gtkmm/box.h>

#include <optional>
#include <string>

#include "core/models/server.h"
#include "core/services/cache/recent_servers_store.h"
#include "core/services/vpn/vpn_connection_state.h"
#include "platform/async/stream.h"
#include "platform/ui/change_notifier.h"
#include "platform/ui/alive_token.h"
#include "ui/screens/main_screen/home_server_choice.h"

namespace Gtk {
class Label;
}

namespace nelvo {

class AppEventBus;
class ClickableWidget;
class MainScreenStateProvider;
class ServerListStore;

struct HomeBottomServerPanelInputs {
  std::optional<Server> displayServer;
  // The stage is connected.
  bool connected = false;
  bool connectIntent = false;
  // The VPN service's runtime connecting flag.
  bool connecting = false;
  std::optional<Server> connectedServer;
  bool showTiles = true;
  VpnServerRow selectedRow;
  VpnStage stage = VpnStage::disconnected;
};

struct HomeBottomServerPanelDependencies {
  MainScreenStateProvider* provider = nullptr;
  ServerListStore* servers = nullptr;
  AppEventBus* bus = nullptr;
  // None: the remembered choices of AppServices::current().
  RecentServersStore* recents = nullptr;
  SessionFailedPredicate isSessionFailed;
  RandomIndexSource random;
};

class HomeBottomServerPanel : public Gtk::Box {
 public:
  static constexpr int kTrafficSlotHeight = 82;
  static constexpr int kTilesGap = 10;
  static constexpr int kCardsHeight = 72;
  static constexpr int kCardsSpacing = 12;
  static constexpr const char* kLastCardName = "home_last_card";
  static constexpr const char* kRandomCardName = "home_random_card";
  static constexpr const char* kTrafficSlotName = "home_traffic_slot";

  // `context` is where the panel will be shown (catalogue and theme).
  HomeBottomServerPanel(const Gtk::Widget& context, HomeBottomServerPanelInputs inputs,
                        HomeBottomServerPanelDependencies deps);
  ~HomeBottomServerPanel() override;

  // The screen's rebuild with new inputs.
  void update(HomeBottomServerPanelInputs inputs);

  const std::optional<std::string>& lastServerId() const { return lastServerId_; }
  bool connectedView() const { return inputs_.stage == VpnStage::connected && !inputs_.connectIntent; }
  ClickableWidget& lastCard() { return *lastCard_; }
  ClickableWidget& randomCard() { return *randomCard_; }
  // The value line of the "last" card ("—" without a last server).
  std::string lastCardValue() const;
  Gtk::Box& trafficSlot() { return *trafficSlot_; }
  // Counts the builds that added widgets (tiles, cards, a flag): a measurer
  // of new parts compares it with the count it last saw.
  int partsBuilt() const { return partsBuilt_; }

  void _onLastTap();
  void _onRandomTap();

 private:
  HomeServerChoiceInput choiceInput() const;
  std::optional<std::string> panelServerId() const;
  void _loadLastServerId();
  void _recordSuccessfulServer(const std::string& id);
  void _persistLastSelection(const std::string& id);
  void _selectAndConnect(const VpnServer& server, const std::string& source);
  void build();
  Gtk::Widget* buildTiles();
  // Lays out a pair of tiles nobody sees, in a quiet moment before the
  // first connect, so that the fonts the tiles are set in are loaded then
  // rather than in the round that shows the connected view.
  void prepareTiles();

  const Gtk::Widget* context_;
  HomeBottomServerPanelInputs inputs_;
  HomeBottomServerPanelDependencies deps_;
  std::optional<std::string> lastServerId_;
  platform::Subscription completed_;
  platform::ListenerHandle accountChanged_;
  platform::ListenerHandle trafficListener_;
  Gtk::Box* trafficSlot_ = nullptr;
  Gtk::Box* cards_ = nullptr;
  ClickableWidget* lastCard_ = nullptr;
  ClickableWidget* randomCard_ = nullptr;
  Gtk::Box* lastFlagSlot_ = nullptr;
  Gtk::Label* lastValueLabel_ = nullptr;
  std::optional<std::string> flagShown_;
  std::optional<std::string> tilesShown_;  // the language and theme the traffic tiles were built in
  bool tilesPrepared_ = false;
  int partsBuilt_ = 0;
  std::string lastValue_;
  platform::AliveScope alive_;
};

}  // namespace nelvo
