#pragma once
// The main screen's home view: the header, the status overlay, the connect
// control with the cancel pill under it, the bottom server panel and the
// joke bubble floating above the cards, all on the night-sky background.
// The builder reads the screen only through the functions it is made with,
// so the view can be built and driven without the rest of the screen.
#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/overlay.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/models/server.h"
#include "core/services/cache/server_list_store.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/animation_controller.h"
#include "platform/ui/change_notifier.h"
#include "platform/ui/draw_through.h"
#include "ui/screens/main_screen/main_screen_status_display.h"
#include "ui/widgets/nelvo_connect_button.h"

namespace nelvo {

class ClickableWidget;
class HomeBottomServerPanel;
class MainScreenStateProvider;
class NelvoHomeJokeBubble;
class UnifiedLockService;
class UnifiedVpnService;

// The cancel pill under the connect control while a connection is made.
class _CancelConnectionPill : public Gtk::EventBox {
 public:
  static constexpr const char* kName = "cancel_connection_pill";
  static constexpr const char* kLabelName = "cancel_connection_label";
  static constexpr double kEdgeOpacity = 0.55;
  _CancelConnectionPill(const Gtk::Widget& context, std::function<void()> onTap, VpnVisualPhase phase);
  VpnVisualPhase phase() const { return phase_; }

 private:
  VpnVisualPhase phase_;
};

// The functions of the screen the view reads.
struct MainScreenUIFunctions {
  std::function<VpnStage()> stage;
  std::function<std::string()> publicCountryCode;
  std::function<std::optional<Server>()> connectedServer;
  std::function<std::optional<Server>()> displayServer;
  std::function<VpnServerRow()> selectedCatalogueRow;
  std::function<bool()> serverListDisabled;
  std::function<void()> openPicker;
  std::function<void()> connect;
  std::function<void()> cancel;
  std::function<bool()> isConnectedState;
  std::function<bool()> isConnectingState;
  // The rest of the runtime state the view shows.
  std::function<bool()> isDisconnecting;
  std::function<bool()> hasEverConnected;
  std::function<std::weak_ptr<UnifiedVpnService>()> vpn;
};

class MainScreenHomeView;

class MainScreenUIBuilder {
 public:
  static constexpr double kTopGap = 0.075;
  static constexpr double kBottomGap = 0.012;
  static constexpr int kPillSlotHeight = 62;
  static constexpr int kPillGap = 20;
  static constexpr int kHitZoneMargin = 28;
  static constexpr double kDragThreshold = -8;
  static constexpr int kDragTopLimit = 200;
  static constexpr const char* kConnectControlName = "main_connect_control";
  static constexpr const char* kHomeViewName = "main_home_view";

  MainScreenUIBuilder(Gtk::Widget& context, UnifiedLockService& locks, const platform::CurvedAnimation* pulse,
                      platform::AnimationController* pulseTicks, MainScreenUIFunctions functions);
  // Made from the screen and its pulse (the screen passes its functions).
  static std::unique_ptr<MainScreenUIBuilder> fromState(Gtk::Widget& screen, UnifiedLockService& locks,
                                                        const platform::CurvedAnimation* pulse,
                                                        platform::AnimationController* pulseTicks,
                                                        MainScreenUIFunctions functions);

  // The home view (managed); MainScreenHomeView::update brings it in step again.
  MainScreenHomeView* buildMainWidget(MainScreenStateProvider& provider);
  // Inside the connect control's rectangle grown by 28 px (coordinates of
  // the home view); false before the control has a rectangle.
  bool _isInConnectHitZone(double x, double y) const;

  const MainScreenUIFunctions& functions() const { return functions_; }
  UnifiedLockService& locks() const { return *locks_; }
  Gtk::Widget& context() const { return *context_; }
  const platform::CurvedAnimation* pulse() const { return pulse_; }
  platform::AnimationController* pulseTicks() const { return pulseTicks_; }
  MainScreenHomeView* homeView() const { return home_; }

 private:
  Gtk::Widget* context_;
  UnifiedLockService* locks_;
  const platform::CurvedAnimation* pulse_;
  platform::AnimationController* pulseTicks_;
  MainScreenUIFunctions functions_;
  MainScreenHomeView* home_ = nullptr;
  platform::AliveToken homeAlive_;
};

// What the home view derives from the provider and the runtime state.
struct MainScreenHomeState {
  VpnVisualPhase phase = VpnVisualPhase::idle;
  bool showCancelPill = false;
  bool showJoke = true;
  NelvoConnectButtonInputs control;
};

class MainScreenHomeView : public Gtk::EventBox {
 public:
  MainScreenHomeView(MainScreenUIBuilder& builder, MainScreenStateProvider& provider);
  ~MainScreenHomeView() override;

  // Reads the screen again and updates every part in place.
  void update();
  // The state of the last update.
  const MainScreenHomeState& state() const { return state_; }
  static MainScreenHomeState deriveState(MainScreenUIBuilder& builder, MainScreenStateProvider& provider);

  NelvoConnectButton& connectControl() { return *control_; }
  Gtk::Widget* cancelPill() const { return pill_; }
  NelvoHomeJokeBubble& jokeBubble() { return *joke_; }
  HomeBottomServerPanel& bottomPanel() { return *bottom_; }
  Gtk::Box& overlaySlot() { return *overlaySlot_; }
  Gtk::Widget& header() { return *header_; }

  // One drag update over the view: the pointer in the view's and in the
  // window's coordinates and the vertical move since the last update.
  // True when it opened the picker.
  bool _onDragUpdate(double x, double y, double windowY, double deltaY);

 private:
  void layoutBubble(Gtk::Allocation& allocation, Gtk::Widget* child);
  // Measures the parts an update added in a free round before the frame
  // that shows them, so that frame finds their sizes kept.
  void measureAhead();
  void measureParts();
  void layoutAhead();
  // Takes a part off the view now and destroys it in a later round.
  void retire(Gtk::Widget* part);
  void placeGaps(int height);
  // Everything the status block is built from: an update that leaves it
  // equal keeps the block as it is.
  struct StatusOverlayKey {
    StatusOverlayChoice choice;
    std::optional<LocationInfo> location;
    std::optional<std::string> serverFlag, serverFlagUrl, serverName, serverCountry;
    bool tappable = false;
    const void* clockOwner = nullptr;
    const void* catalogue = nullptr;
    bool dark = true;
    bool operator==(const StatusOverlayKey& o) const;
  };
  StatusOverlayKey statusOverlayKey(const MainScreenStatusInput& in) const;
  Gtk::Widget* buildStatusOverlay(const MainScreenStatusInput& in);
  MainScreenStatusInput statusInput() const;

  MainScreenUIBuilder& builder_;
  MainScreenStateProvider& provider_;
  MainScreenHomeState state_;
  Gtk::Overlay* root_ = nullptr;
  Gtk::Widget* header_ = nullptr;
  Gtk::Box* area_ = nullptr;
  Gtk::Box* topGap_ = nullptr;
  Gtk::Box* bottomGap_ = nullptr;
  Gtk::Box* overlaySlot_ = nullptr;
  NelvoConnectButton* control_ = nullptr;
  Gtk::Box* pillSlot_ = nullptr;
  Gtk::Widget* pill_ = nullptr;
  HomeBottomServerPanel* bottom_ = nullptr;
  NelvoHomeJokeBubble* joke_ = nullptr;
  std::optional<StatusOverlayKey> overlayKey_;
  std::vector<Gtk::Widget*> retired_;
  Glib::RefPtr<Gtk::GestureDrag> drag_;
  double lastDragY_ = 0;
  // One drag opens the picker once.
  bool openedThisDrag_ = false;
  bool measurePosted_ = false;
  // What the updates since the last measuring built anew: only those parts
  // have sizes GTK does not keep. Everything is new before the first one.
  bool measureAll_ = true;
  bool freshOverlay_ = false;
  bool freshPill_ = false;
  int bottomPartsMeasured_ = -1;
  platform::AliveScope alive_;

 protected:
  // No look of its own: drawn by drawing what it holds.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override { return platform::drawChildrenOnly(*this, cr); }
};

}  // namespace nelvo
