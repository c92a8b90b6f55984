/*
 * Builds the home view of the main screen and keeps it in step with the connection. The
 * constructor lays out fixed slots once; update() then derives fresh state from the provider, the
 * callbacks and the locks, and changes only the parts that differ. Replaced widgets are hidden at
 * once and destroyed in a later idle round, while new ones are measured and laid out ahead of the
 * next frame. The view also watches upward drags, which open the server picker unless they touch
 * the connect control or the connection is busy.
 */
#include "ui/screens/main_screen/main_screen_ui_builder.h"

#include <glibmm/main.h>
#include <gtkmm/label.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "app_services.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/foundation/loading_state_manager.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/server_switch_state_store.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/l10n_x.h"
#include "core/utils/responsive_utils.h"
#include "l10n/app_localizations.h"
#include "platform/ui/draw_through.h"
#include "ui/components/kit_icon.h"
#include "ui/components/main_screen_ui_components.h"
#include "ui/screens/main_screen/home_bottom_server_panel.h"
#include "ui/widgets/clickable_widget.h"
#include "ui/widgets/connection_duration_builder.h"
#include "ui/widgets/nelvo_home_joke_bubble.h"
#include "ui/widgets/vpn_status_overlay.h"
#include "platform/ui/widget_parts.h"

namespace nelvo {

namespace {

// Shared by the header, the status block and the bottom panel, so their side edges line up.
constexpr int kSidePadding = 16;
constexpr int kHeaderTop = 12;

// Copies the shared row into a value, with a null row becoming an empty optional, which is the
// form the status display compares and stores.
std::optional<VpnServer> rowValue(const VpnServerRow& row) {
  if (!row) return std::nullopt;
  return *row;
}

}  // namespace

// ---------------------------------------------------------------------------

_CancelConnectionPill::_CancelConnectionPill(const Gtk::Widget& context, std::function<void()> onTap,
                                             VpnVisualPhase phase)
    : phase_(phase) {
  set_name(kName);
  // Without a visible window the widget paints no background of its own, so the screen shows
  // around the pill's rounded edge.
  set_visible_window(false);
  auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  content->set_margin_start(14);
  content->set_margin_end(16);
  content->set_margin_top(7);
  content->set_margin_bottom(7);
  content->pack_start(*Gtk::manage(new KitIcon("close", PremiumUiTokens::textPrimary(context), 16)), false, false);
  auto* text = Gtk::manage(new Gtk::Label(L10nX::l10n(context).cancelConnection()));
  text->set_name(kLabelName);
  PremiumUiTokens::applyTextStyle(*text, TextAppearance::of(13, 600, PremiumUiTokens::textPrimary(context)));
  content->pack_start(*text, false, false);
  auto* pill = Gtk::manage(new Gtk::Box());
  PremiumUiTokens::applyDecoration(
      *pill, BoxDecoration{PremiumUiTokens::surfaceFor(context), PremiumUiTokens::kAttentionAmber.withOpacity(kEdgeOpacity),
                            1.2, 999, false});
  pill->pack_start(*content, false, false);
  // The tap area wraps the decorated box, padding included, not just the icon and the text.
  auto* tap = Gtk::manage(new ClickableWidget(pill, std::move(onTap)));
  add(*tap);
  // Takes its natural width in the middle of the slot and sits at its top, so spare slot height
  // stays below the pill.
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_START);
  show_all();
}

// ---------------------------------------------------------------------------

MainScreenUIBuilder::MainScreenUIBuilder(Gtk::Widget& context, UnifiedLockService& locks,
                                         const platform::CurvedAnimation* pulse,
                                         platform::AnimationController* pulseTicks, MainScreenUIFunctions functions)
    : context_(&context), locks_(&locks), pulse_(pulse), pulseTicks_(pulseTicks), functions_(std::move(functions)) {}

std::unique_ptr<MainScreenUIBuilder> MainScreenUIBuilder::fromState(Gtk::Widget& screen, UnifiedLockService& locks,
                                                                    const platform::CurvedAnimation* pulse,
                                                                    platform::AnimationController* pulseTicks,
                                                                    MainScreenUIFunctions functions) {
  return std::make_unique<MainScreenUIBuilder>(screen, locks, pulse, pulseTicks, std::move(functions));
}

MainScreenHomeView* MainScreenUIBuilder::buildMainWidget(MainScreenStateProvider& provider) {
  // The view is managed and so belongs to the container it is added to. home_ keeps a plain handle
  // for the hit test, and a second call makes the hit test follow the newer view.
  home_ = Gtk::manage(new MainScreenHomeView(*this, provider));
  return home_;
}

// Expects coordinates relative to the home view. Before a view is built, or while the control is
// not on screen, no point is inside.
bool MainScreenUIBuilder::_isInConnectHitZone(double x, double y) const {
  if (!home_) return false;
  auto& control = home_->connectControl();
  if (!control.get_mapped()) return false;
  int left = 0, top = 0;
  if (!control.translate_coordinates(*home_, 0, 0, left, top)) return false;
  // The margin widens the control on all four sides, edges included: a control from 100 to 300
  // across accepts x from 100 - m to 300 + m.
  const double m = kHitZoneMargin;
  return x >= left - m && x <= left + control.get_allocated_width() + m && y >= top - m &&
         y <= top + control.get_allocated_height() + m;
}

// ---------------------------------------------------------------------------

MainScreenHomeView::MainScreenHomeView(MainScreenUIBuilder& builder, MainScreenStateProvider& provider)
    : builder_(builder), provider_(provider) {
  set_name(MainScreenUIBuilder::kHomeViewName);
  set_visible_window(false);
  Gtk::Widget& context = builder_.context();
  // Derived before any child exists because the connect button and the joke bubble are constructed
  // from it.
  state_ = deriveState(builder_, provider_);

  auto* column = Gtk::manage(new platform::BareBox(Gtk::ORIENTATION_VERTICAL));
  header_ = MainScreenUIComponents::buildHeader(context, PremiumUiTokens::mainScreenHeroText());
  header_->set_margin_start(kSidePadding);
  header_->set_margin_end(kSidePadding);
  header_->set_margin_top(kHeaderTop);
  column->pack_start(*header_, false, false);

  // The remaining height: gaps of 7.5 % and 1.2 % of it, free space shared
  // one part above the control and two below it.
  area_ = Gtk::manage(new platform::BareBox(Gtk::ORIENTATION_VERTICAL));
  topGap_ = Gtk::manage(new Gtk::Box());
  bottomGap_ = Gtk::manage(new Gtk::Box());
  area_->pack_start(*topGap_, false, false);
  overlaySlot_ = Gtk::manage(new platform::BareBox(Gtk::ORIENTATION_VERTICAL));
  overlaySlot_->set_name("main_status_overlay_slot");
  area_->pack_start(*overlaySlot_, false, false);
  // Expanding boxes share spare height equally. With one here and two after the pill slot, 300 px
  // to spare puts 100 above the control and 200 below it.
  area_->pack_start(*Gtk::manage(new Gtk::Box()), true, true);

  control_ = Gtk::manage(new NelvoConnectButton(state_.control));
  control_->set_name(MainScreenUIBuilder::kConnectControlName);
  control_->set_halign(Gtk::ALIGN_CENTER);
  area_->pack_start(*control_, false, false);
  pillSlot_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  pillSlot_->set_name("cancel_pill_slot");
  // The height is reserved whether or not a pill is shown, so the control does not jump when one
  // comes or goes.
  pillSlot_->set_size_request(-1, MainScreenUIBuilder::kPillSlotHeight);
  area_->pack_start(*pillSlot_, false, false);
  area_->pack_start(*Gtk::manage(new Gtk::Box()), true, true);
  area_->pack_start(*Gtk::manage(new Gtk::Box()), true, true);

  // The inputs start out at their defaults; the update() that ends this constructor supplies the
  // real ones.
  HomeBottomServerPanelInputs panelInputs;
  HomeBottomServerPanelDependencies deps;
  deps.provider = &provider_;
  bottom_ = Gtk::manage(new HomeBottomServerPanel(context, panelInputs, std::move(deps)));
  bottom_->set_margin_start(kSidePadding);
  bottom_->set_margin_end(kSidePadding);
  area_->pack_start(*bottom_, false, false);
  area_->pack_start(*bottomGap_, false, false);
  // The gaps are shares of the area's height, so they are worked out again on each allocation.
  area_->signal_size_allocate().connect([this](Gtk::Allocation& a) { placeGaps(a.get_height()); });
  column->pack_start(*area_, true, true);

  root_ = Gtk::manage(new platform::BareOverlay());
  root_->add(*PremiumUiTokens::mainScreenBackground(column));
  joke_ = Gtk::manage(new NelvoHomeJokeBubble(state_.showJoke));
  root_->add_overlay(*joke_);
  // Connected ahead of the default handler, so that this placement is asked for first. Returning
  // false for other children leaves them to the overlay's usual placement, and true says the
  // allocation has been filled in.
  root_->signal_get_child_position().connect(
      [this](Gtk::Widget* child, Gtk::Allocation& allocation) {
        if (child != joke_) return false;
        layoutBubble(allocation, child);
        return true;
      },
      false);
  add(*root_);

  // Drag up anywhere over the view (outside the control) opens the picker.
  drag_ = Gtk::GestureDrag::create(*this);
  // In the capture phase the view sees the drag before the children under the pointer do, so a
  // drag that starts on a tile or a label still counts.
  drag_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  drag_->signal_drag_begin().connect([this](double, double) {
    lastDragY_ = 0;
    openedThisDrag_ = false;
  });
  drag_->signal_drag_update().connect([this](double, double offsetY) {
    double startX = 0, startY = 0;
    if (!drag_->get_start_point(startX, startY)) return;
    double offsetX = 0, dy = 0;
    drag_->get_offset(offsetX, dy);
    // Offsets are totals since the press, while the test wants the step since the last update:
    // totals of -10 and then -25 give a step of -15.
    const double delta = offsetY - lastDragY_;
    lastDragY_ = offsetY;
    const double x = startX + offsetX, y = startY + offsetY;
    int wx = 0, wy = 0;
    // The top limit is measured in the window, not in the view, so the point is translated to the
    // toplevel before it is tested.
    Gtk::Widget* top = get_toplevel();
    if (top && translate_coordinates(*top, static_cast<int>(x), static_cast<int>(y), wx, wy))
      if (!openedThisDrag_) openedThisDrag_ = _onDragUpdate(x, y, wy, delta);
  });
  // Fills the status slot and the panel for the first time. It has to come after all the parts are
  // created, since it uses each of them without a null test.
  update();
  show_all();
}

MainScreenHomeView::~MainScreenHomeView() = default;

// Rounds each share to whole pixels: a height of 600 at 7.5 % and 1.2 % gives gaps of 45 and 7.
void MainScreenHomeView::placeGaps(int height) {
  const int top = static_cast<int>(std::lround(height * MainScreenUIBuilder::kTopGap));
  const int bottom = static_cast<int>(std::lround(height * MainScreenUIBuilder::kBottomGap));
  int w = 0, h = 0;
  topGap_->get_size_request(w, h);
  // A size request is set only when it changes. This runs during allocation, and setting one each
  // time would queue another layout for every layout.
  if (h != top) topGap_->set_size_request(-1, top);
  bottomGap_->get_size_request(w, h);
  if (h != bottom) bottomGap_->set_size_request(-1, bottom);
}

void MainScreenHomeView::layoutBubble(Gtk::Allocation& allocation, Gtk::Widget* child) {
  const Gtk::Allocation area = root_->get_allocation();
  const double width = area.get_width();
  const double height = area.get_height();
  // The bubble takes 72 % of the width, kept between 240 and 340. On a 400 by 800 view it is 288
  // wide and starts at 88; its lower edge is 240 above the bottom, so a natural height of 100 puts
  // its top at 460.
  const int bubbleWidth = static_cast<int>(std::clamp(width * 0.72, 240.0, 340.0));
  int minH = 0, natH = 0;
  // The height depends on how the text wraps, so it is asked for at the width just chosen.
  child->get_preferred_height_for_width(bubbleWidth, minH, natH);
  const int left = static_cast<int>(width * 0.22);
  const int bottom = static_cast<int>(height * 0.30);
  allocation.set_x(left);
  allocation.set_width(bubbleWidth);
  allocation.set_height(natH);
  allocation.set_y(static_cast<int>(height) - bottom - natH);
}

MainScreenHomeState MainScreenHomeView::deriveState(MainScreenUIBuilder& builder, MainScreenStateProvider& provider) {
  const auto& f = builder.functions();
  auto& locks = builder.locks();
  MainScreenHomeState s;
  // Read once and used for both the phase and the control facts, so the two cannot disagree within
  // one pass. This callback is called without a test and must be set.
  const VpnStage stage = f.stage();
  // A presentation transition outranks the stage: a tunnel already connected is still drawn as
  // connecting until the transition ends.
  if (provider.getIsVpnPresentationTransition()) s.phase = VpnVisualPhase::connecting;
  else if (stage == VpnStage::connected) s.phase = VpnVisualPhase::connected;
  else s.phase = VpnVisualPhase::idle;
  s.showCancelPill = s.phase == VpnVisualPhase::connecting;
  // The joke gives way to any activity, including a disconnect or a server switch that leaves the
  // phase at idle or connected.
  s.showJoke = !(s.phase == VpnVisualPhase::connecting || provider.getIsDisconnectingIntent() ||
                 provider.isServerSwitchUiActive() || provider.isServerSwitchInProgress());

  ConnectControlFacts facts;
  facts.size = ResponsiveUtils::getConnectButtonSize(builder.context());
  facts.stage = stage;
  facts.connectIntent = provider.getIsConnectingIntent();
  facts.serverListDisabled = f.serverListDisabled();
  facts.runtimeConnecting = f.isConnectingState();
  // This callback is optional and an absent one reads as not disconnecting; the neighbouring ones
  // are required.
  facts.runtimeDisconnecting = f.isDisconnecting ? f.isDisconnecting() : false;
  facts.switchLock = locks.isOperationActive("switch_server");
  facts.connectLock = locks.isOperationActive("connect_vpn");
  facts.disconnectLock = locks.isOperationActive("disconnect_vpn");
  facts.loadServersLock = locks.isOperationActive("load_servers");
  s.control = MainScreenUIComponents::connectButtonInputs(facts, f.connect);
  s.control.pulse = builder.pulse();
  s.control.pulseTicks = builder.pulseTicks();
  return s;
}

MainScreenStatusInput MainScreenHomeView::statusInput() const {
  const auto& f = builder_.functions();
  auto& locks = builder_.locks();
  MainScreenStatusInput in;
  in.connectIntent = provider_.getIsConnectingIntent();
  in.disconnectIntent = provider_.getIsDisconnectingIntent();
  in.switchDisplay = provider_.isServerSwitchUiActive();
  in.presentationTransition = provider_.getIsVpnPresentationTransition();
  in.connectUiIntent = provider_.connectUiIntent();
  // The snapshot comes from the state store and the runtime fields below from the callbacks. They
  // are kept apart because the title reads the first, and the form and subtitle read the second.
  const auto& snapshot = AppServices::current().connectionStateStore().snapshot();
  in.snapshotStage = snapshot.stage;
  in.snapshotConnected = snapshot.connectionState == VpnConnectionState::connected;
  in.runtimeStage = f.stage();
  in.runtimeConnected = f.isConnectedState();
  in.runtimeConnecting = f.isConnectingState();
  in.runtimeDisconnecting = f.isDisconnecting ? f.isDisconnecting() : false;
  in.hasEverConnected = f.hasEverConnected ? f.hasEverConnected() : false;
  auto& loading = provider_.loadingStateManager();
  in.vpnSyncLoading = loading.isVpnSyncLoading();
  in.vpnSyncMessage = loading.getLoadingMessage("vpn_sync");
  in.connectionLoadingMessage = loading.getLoadingMessage("connection");
  in.switchInProgress = provider_.isServerSwitchInProgress();
  in.connectLockHeld = locks.isOperationActive("connect_vpn");
  in.disconnectLockHeld = locks.isOperationActive("disconnect_vpn");
  in.displayServer = f.displayServer();
  // With nothing chosen for display, the server in use is named instead, so the location row does
  // not go blank during a live connection.
  if (!in.displayServer) in.displayServer = f.connectedServer();
  return in;
}

// Equality decides whether the status block is kept, so whatever the block draws must be part of
// the key. A new visible field left out of this comparison would leave old content on screen.
bool MainScreenHomeView::StatusOverlayKey::operator==(const StatusOverlayKey& o) const {
  auto sameLocation = [](const std::optional<LocationInfo>& a, const std::optional<LocationInfo>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    // A server equals another of its id: its shown fields are compared below.
    return a->label == b->label && a->catalogueRow == b->catalogueRow && a->displayServer == b->displayServer &&
           a->countryCode == b->countryCode;
  };
  return choice == o.choice && sameLocation(location, o.location) && serverFlag == o.serverFlag &&
         serverFlagUrl == o.serverFlagUrl && serverName == o.serverName && serverCountry == o.serverCountry &&
         tappable == o.tappable && clockOwner == o.clockOwner && catalogue == o.catalogue && dark == o.dark;
}

MainScreenHomeView::StatusOverlayKey MainScreenHomeView::statusOverlayKey(const MainScreenStatusInput& in) const {
  const auto& f = builder_.functions();
  Gtk::Widget& context = builder_.context();
  const AppLocalizations& l = L10nX::l10n(context);
  StatusOverlayKey key;
  key.choice = MainScreenStatusDisplay::chooseOverlay(in, l);
  // Must resolve the location from the same inputs as buildStatusOverlay(), or the key would
  // describe a different block from the one built.
  key.location = MainScreenStatusDisplay::_resolveLocationInfo(in.displayServer, rowValue(f.selectedCatalogueRow()),
                                                               f.publicCountryCode(), l);
  // These are copied out because two servers with the same id compare equal even when their flag,
  // name or country differs.
  if (key.location && key.location->displayServer) {
    const Server& server = *key.location->displayServer;
    key.serverFlag = server.flag;
    key.serverFlagUrl = server.flagUrl;
    key.serverName = server.name;
    key.serverCountry = server.countryCode;
  }
  key.tappable = !f.serverListDisabled();
  // Only the address is kept, to notice that another service now drives the clock. The shared
  // pointer is released right here, so the address is for comparing and not for dereferencing.
  if (auto vpn = f.vpn ? f.vpn().lock() : nullptr) key.clockOwner = vpn.get();
  // The text catalogue's address and the theme flag force a rebuild when the language or the light
  // and dark setting changes, even if the connection has not moved.
  key.catalogue = &l;
  key.dark = PremiumUiTokens::isDark(context);
  return key;
}

Gtk::Widget* MainScreenHomeView::buildStatusOverlay(const MainScreenStatusInput& in) {
  const auto& f = builder_.functions();
  Gtk::Widget& context = builder_.context();
  const AppLocalizations& l = L10nX::l10n(context);
  const auto location = MainScreenStatusDisplay::_resolveLocationInfo(in.displayServer,
                                                                     rowValue(f.selectedCatalogueRow()),
                                                                     f.publicCountryCode(), l);
  std::function<void()> onTap;
  // With the server list disabled the handler stays empty. The key's tappable field follows the
  // same test, so a change there builds the block again.
  if (!f.serverListDisabled()) onTap = f.openPicker;
  ConnectionDurationFeed clock;
  // If the service is already gone the feed stays at its default and the block is still built.
  if (auto vpn = f.vpn ? f.vpn().lock() : nullptr) clock = ConnectionDurationFeed::of(vpn);
  return MainScreenStatusDisplay::buildVpnStatusOverlay(context, in, location, std::move(onTap), clock, l);
}

void MainScreenHomeView::update() {
  const auto& f = builder_.functions();
  state_ = deriveState(builder_, provider_);

  const MainScreenStatusInput in = statusInput();
  // The status block is built again only when what it shows changed: most
  // updates while connecting or connected change the control, not the words.
  StatusOverlayKey key = statusOverlayKey(in);
  // Only other words in the same form, over the same location: said in place.
  auto* shown = overlayKey_ && !overlaySlot_->get_children().empty()
                    ? dynamic_cast<VpnStatusOverlay*>(overlaySlot_->get_children().front())
                    : nullptr;
  if (shown && overlayKey_->choice.form != StatusOverlayForm::connected &&
      key.choice.form == overlayKey_->choice.form) {
    // Takes the old key and gives it the new words. If it then equals the new key, nothing but the
    // words changed, as when the title moves from connecting to authenticating within the status
    // form.
    StatusOverlayKey words = *overlayKey_;
    words.choice.title = key.choice.title;
    words.choice.subtitle = key.choice.subtitle;
    if (words == key) {
      shown->setWords(key.choice.title, key.choice.subtitle);
      // Storing the key here makes the comparison below find no difference, so the block just
      // updated is not rebuilt as well.
      overlayKey_ = key;
    }
  }
  if (!overlayKey_ || !(*overlayKey_ == key) || overlaySlot_->get_children().empty()) {
    // The slot may still hold blocks retired by an earlier update; retire() ignores those it
    // already has.
    for (Gtk::Widget* old : overlaySlot_->get_children()) retire(old);
    Gtk::Widget* overlay = buildStatusOverlay(in);
    overlay->set_margin_start(kSidePadding);
    overlay->set_margin_end(kSidePadding);
    overlaySlot_->pack_start(*overlay, false, false);
    // First in the slot, ahead of a retired block that waits to be destroyed.
    overlaySlot_->reorder_child(*overlay, 0);
    overlay->show_all();
    // Moved only after its last use. From here the stored key describes the block now at the front
    // of the slot.
    overlayKey_ = std::move(key);
    freshOverlay_ = true;
  }

  control_->update(state_.control);

  // The pill is built once on entering the connecting phase and kept through further updates, so
  // it is not rebuilt under the user's finger.
  if (state_.showCancelPill && !pill_) {
    pill_ = Gtk::manage(new _CancelConnectionPill(builder_.context(), f.cancel, state_.phase));
    pill_->set_margin_top(MainScreenUIBuilder::kPillGap);
    pillSlot_->pack_start(*pill_, false, false);
    freshPill_ = true;
  } else if (!state_.showCancelPill && pill_) {
    // Clearing pill_ at once lets a new connect build another pill while the old one still waits
    // to be destroyed.
    retire(std::exchange(pill_, nullptr));
  }

  HomeBottomServerPanelInputs panel;
  panel.displayServer = in.displayServer;
  panel.stage = f.stage();
  // Connected is taken from the stage alone, while the connecting flag comes from its own
  // callback.
  panel.connected = panel.stage == VpnStage::connected;
  panel.connectIntent = provider_.getIsConnectingIntent();
  panel.connecting = f.isConnectingState();
  panel.connectedServer = f.connectedServer();
  panel.showTiles = !ResponsiveUtils::isQuarterScreen(builder_.context());
  panel.selectedRow = f.selectedCatalogueRow();
  bottom_->update(std::move(panel));

  joke_->setVisible(state_.showJoke);
  // Comes last, so that everything this update built is already in place when the measuring is
  // scheduled.
  measureAhead();
}

void MainScreenHomeView::retire(Gtk::Widget* part) {
  // Hidden it takes no room and draws nothing; destroying it (unrealizing
  // its windows and styles, its signals let go) is a good part of the round
  // that changes the phase, and waits for a round after the frame.
  if (std::find(retired_.begin(), retired_.end(), part) != retired_.end()) return;
  // Hiding comes before the wait, so the old part leaves the picture in the same update that
  // brings its replacement.
  part->hide();
  retired_.push_back(part);
  // One idle round empties the whole list, so only the first entry posts it; later parts join the
  // list that is already waiting.
  if (retired_.size() > 1) return;
  Glib::signal_idle().connect_once(platform::guard(alive_.token(), [this] {
    // The list is emptied before anything is destroyed, so a part retired in the meantime starts a
    // new list and posts its own round. Destroying a widget also takes it out of its container.
    for (Gtk::Widget* old : std::exchange(retired_, {})) gtk_widget_destroy(old->gobj());
  }));
}

void MainScreenHomeView::measureAhead() {
  // Several updates in one round share a single measuring pass.
  if (measurePosted_) return;
  measurePosted_ = true;
  // Above layout and redraw, in a round of its own: a frame due at once
  // (the first after a quiet while is) would otherwise come first and
  // measure them itself.
  Glib::signal_idle().connect_once(platform::guard(alive_.token(), [this] {
    // Cleared before the work starts, so an update that arrives during it can post another pass.
    measurePosted_ = false;
    // In GLib a lower number runs sooner. Measuring runs at 100 and the layout at 105, both ahead
    // of GTK's own resize at 110 and redraw at 120.
    measureParts();
    // The layout the frame would begin with, in a round of its own after the
    // measuring and still before the frame, which then only paints.
    Glib::signal_idle().connect_once(platform::guard(alive_.token(), [this] { layoutAhead(); }),
                                     Glib::PRIORITY_HIGH_IDLE + 5);
  }), Glib::PRIORITY_HIGH_IDLE);
}

void MainScreenHomeView::layoutAhead() {
  // A view that is not on screen has no frame coming, so there is nothing to prepare.
  if (!get_mapped()) return;
  // get_toplevel() returns the topmost ancestor even when that is not a window, hence the second
  // test. check_resize() then carries out the pending layout at once.
  if (auto* top = dynamic_cast<Gtk::Container*>(get_toplevel()); top && top->get_is_toplevel()) top->check_resize();
}

void MainScreenHomeView::measureParts() {
  const int width = get_allocated_width();
  // GTK reports a width of 1 before the first allocation. Leaving here keeps the fresh flags set,
  // so the parts are still measured by a later pass.
  if (width <= 1 || !get_mapped()) return;
  // A connect or a new server brings a status block, a location row and a
  // server card whose texts and flags have never been laid out: measuring
  // them loads their fonts and glyphs, a good part of a frame, which the
  // frame's own measuring at the widths it hands out then finds loaded.
  // Only what the updates built anew: the rest of the view answers from
  // what GTK keeps, and walking all of it cost a good part of the round.
  // Innermost first, so each part finds its children measured already.
  std::vector<Gtk::Widget*> fresh;
  if (measureAll_) {
    fresh.push_back(this);
  } else {
    // The slot is measured rather than the block itself, which covers whatever the slot shows at
    // that moment.
    if (freshOverlay_) fresh.push_back(overlaySlot_);
    if (freshPill_) fresh.push_back(pillSlot_);
    // The panel counts the parts it builds; a count different from the one last measured means
    // that it holds new ones.
    if (bottom_->partsBuilt() != bottomPartsMeasured_) fresh.push_back(bottom_);
  }
  // Reset only once the list is made, so parts built after this pass are marked again for the
  // next.
  measureAll_ = freshOverlay_ = freshPill_ = false;
  bottomPartsMeasured_ = bottom_->partsBuilt();
  // The sizes themselves are thrown away; the calls are made for what GTK and the text layout keep
  // from them.
  Gtk::Requisition minimum, natural;
  for (Gtk::Widget* root : fresh)
    for (Gtk::Widget* part : platform::shownPartsInnermostFirst(*root)) part->get_preferred_size(minimum, natural);
  int low = 0, high = 0;
  // Asks the whole view for its height at its present width, the question the coming layout is
  // expected to ask again.
  get_preferred_height_for_width(width, low, high);
}

// Returns true only when it opened the picker, which the caller remembers so that one drag opens
// it at most once. The point is in view coordinates, windowY in those of the window.
bool MainScreenHomeView::_onDragUpdate(double x, double y, double windowY, double deltaY) {
  if (builder_._isInConnectHitZone(x, y)) return false;
  const auto& f = builder_.functions();
  // Any connect, disconnect or transition under way blocks the gesture, whether it shows in the
  // runtime state, the intents, the stage or the lock.
  const bool busy = f.isConnectingState() || (f.isDisconnecting && f.isDisconnecting()) ||
                    provider_.getIsConnectingIntent() || provider_.getIsDisconnectingIntent() ||
                    provider_.getIsVpnPresentationTransition() || f.stage() == VpnStage::disconnecting ||
                    builder_.locks().isOperationActive("disconnect_vpn");
  if (busy) return false;
  // Upward movement is negative, so a step must fall below the threshold. It is the step of a
  // single update, not the whole distance, so a slow drag may never qualify however long it gets.
  if (!(deltaY < MainScreenUIBuilder::kDragThreshold)) return false;
  // Points at or above the top limit are ignored, and a disabled server list blocks the drag just
  // as it blocks the tap on the location row.
  if (windowY <= MainScreenUIBuilder::kDragTopLimit || f.serverListDisabled()) return false;
  f.openPicker();
  return true;
}

}  // namespace nelvo
