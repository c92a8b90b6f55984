/*
 * Opens the server list as a bottom sheet over the main screen and carries out what the user does
 * in it. Showing it collects the inputs from the store, coordinator and connection snapshot, opens
 * the sheet on an overlay and keeps a picture of the screen behind it. The sheet's actions and the
 * presenter's own handlers run the same static functions on one shared state, so a choice, refresh
 * or disconnect behaves alike from either side. Slow work runs in coroutines that hold that state.
 */
#include "ui/screens/main_screen/server_selection_presenter.h"

#include <gtkmm/revealer.h>

#include <cmath>

#include "app_services.h"
#include "core/ads/analytics_service.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/foundation/loading_state_manager.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/utils/app_logger.h"
#include "nelvo_vpn_app.h"
#include "platform/async/spawn.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "ui/screens/main_screen/main_screen_server_coordinator.h"
#include "ui/server_picker/slide_picture.h"

namespace nelvo {

// Held by shared pointer: the sheet's actions and running coroutines keep it, so it can outlive
// the presenter.
struct ServerSelectionPresenter::State {
  Dependencies deps;
  ServerSelectionBottomSheet* sheet = nullptr;
  std::shared_ptr<platform::ModalRoute> route;
  // The screen as a picture while the sheet slides over it; the screen's
  // state changes take a new one.
  std::unique_ptr<SlidePicture> backdrop;
  // Declared after the picture so that it is destroyed first: the listener uses the picture
  // without a null check.
  platform::ListenerHandle backdropRefresh;

  ServerListStore& store() const { return deps.store ? *deps.store : AppServices::current().serverList(); }
  UnifiedLockService& locks() const { return deps.lockService ? *deps.lockService : AppServices::current().locks(); }
  const VpnConnectionSnapshot& connection() const {
    return (deps.connection ? *deps.connection : AppServices::current().connectionStateStore()).snapshot();
  }
  // Turns a failed service lookup into null, so callers must test the result before using it.
  std::shared_ptr<UnifiedVpnService> vpn() const {
    if (deps.vpnService) return deps.vpnService;
    try {
      return AppServices::current().unifiedVpnService();
    } catch (...) {
      return nullptr;
    }
  }
  void setLoadingServers(bool loading) const {
    if (deps.setLoadingServers) deps.setLoadingServers(loading);
  }
};

namespace {

platform::Task<void> quietlyRun(platform::Task<void> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    // Analytics failures never reach the user.
  }
}

// Takes the service by value, so the coroutine keeps it alive until the disconnect has finished.
// Failures end in the log because nothing awaits this task.
platform::Task<void> disconnectQuietly(std::shared_ptr<UnifiedVpnService> vpn) {
  try {
    auto task = vpn->disconnectVpn(false, std::string("user"));
    co_await std::move(task);
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Server sheet disconnect failed: ") + e.what(), "ui");
  } catch (...) {
    AppLogger::warning("Server sheet disconnect failed", "ui");
  }
}

// Walks up from the sheet to the nearest revealer. It finds one only once the sheet has been
// placed in the overlay, so it is called after the sheet is opened.
Gtk::Revealer* slideOf(Gtk::Widget& sheet) {
  for (Gtk::Widget* w = sheet.get_parent(); w; w = w->get_parent())
    if (auto* revealer = dynamic_cast<Gtk::Revealer*>(w)) return revealer;
  return nullptr;
}

// Prefers the overlay around the given widget, then the root navigator's; null when neither
// exists.
platform::Overlay* rootOverlay(Gtk::Widget* context) {
  if (context)
    if (auto* overlay = platform::Overlay::maybeOf(*context)) return overlay;
  if (auto* navigator = rootNavigatorKey().currentState()) return platform::Overlay::maybeOf(*navigator);
  return nullptr;
}

}  // namespace

ServerSelectionPresenter::ServerSelectionPresenter(Dependencies dependencies) : state_(std::make_shared<State>()) {
  state_->deps = std::move(dependencies);
}

ServerSelectionPresenter::~ServerSelectionPresenter() = default;

// The stored pointer is not cleared when the sheet closes, so the route's open check decides
// whether it may be handed out.
ServerSelectionBottomSheet* ServerSelectionPresenter::sheet() const {
  return state_->route && state_->route->isOpen() ? state_->sheet : nullptr;
}

// Null before the first successful show; later it may be a route that has already closed.
std::shared_ptr<platform::ModalRoute> ServerSelectionPresenter::route() const { return state_->route; }

const SlidePicture* ServerSelectionPresenter::backdrop() const { return state_->backdrop.get(); }

void ServerSelectionPresenter::show(bool focusSearch, bool openFavorites) {
  auto s = state_;
  if (!s->deps.provider || s->deps.provider().serverListDisabled()) return;
  platform::spawn(quietlyRun(AnalyticsService::serverPickerOpen(focusSearch)));
  // Loads only when the store is empty and no load is under way. The flag is raised before the
  // coroutine starts, since that coroutine lowers it at its end.
  if (!s->store().hasServers() && !s->locks().isOperationActive("load_servers")) {
    s->setLoadingServers(true);
    platform::spawn(initialLoad(s));
  }
  auto* overlay = rootOverlay(s->deps.context);
  if (!overlay) return;
  auto* sheet = Gtk::manage(new ServerSelectionBottomSheet(inputsFor(s, focusSearch, openFavorites)));
  // The sheet is bounded by the presenter: it takes its share of the height
  // the overlay gives it.
  double height = overlay->get_allocated_height();
  // GTK reports a height of 1 for a widget that has not been laid out. The window's height is
  // tried next, then a fixed one, so the sheet never gets its size from 1 px.
  if (height <= 1)
    if (auto* top = overlay->get_toplevel()) height = top->get_allocated_height();
  if (height <= 1) height = 842;
  const double sheetHeight = ServerSelectionBottomSheet::sheetHeight(height, 0, kHeightShare * height,
                                                                     s->store().servers().size());
  sheet->set_size_request(-1, static_cast<int>(std::lround(sheetHeight)));
  platform::ModalOptions options;
  options.name = ServerSelectionBottomSheet::kRouteName;
  options.styleClasses = {"nelvo-bare"};
  auto route = overlay->openBottomSheet(sheet, std::move(options));
  s->sheet = sheet;
  s->route = route;
  sheet->attachRoute(route);
  // The listener goes before the picture it refreshes; in the other order a state change could
  // reach a null picture.
  s->backdropRefresh.reset();
  s->backdrop.reset();
  if (auto* slide = slideOf(*sheet); slide && s->deps.context) {
    s->backdrop = std::make_unique<SlidePicture>(*s->deps.context, *slide);
    // A raw pointer is enough because the state owns the handle; a shared one would let the
    // listener keep its own owner alive.
    State* raw = s.get();
    s->backdropRefresh = s->deps.provider().addListener([raw] { raw->backdrop->invalidate(); });
  }
}

// The provider function must be set, which show checks first: calling an empty std::function
// throws.
ServerSelectionBottomSheetInputs ServerSelectionPresenter::inputsFor(const std::shared_ptr<State>& s,
                                                                     bool focusSearch, bool openFavorites) {
  ServerSelectionBottomSheetInputs in;
  in.servers = s->store().servers();
  in.selectedServer = s->store().selected();
  // The store's selection wins; the coordinator's is used only when the store has none.
  if (!in.selectedServer && s->deps.coordinator) in.selectedServer = s->deps.coordinator->selectedServer();
  in.isLoading = s->deps.loadingStateManager ? s->deps.loadingStateManager->isLoading("servers") : false;
  if (s->vpn()) in.vpnState = s->connection().stage;
  // The actions hold the presenter's state: they work after the presenter is gone.
  in.onServerSelected = [s](VpnServerRow server) { return selected(s, std::move(server)); };
  in.onRefresh = [s](SheetReplaceList replace, SheetSetLoading loading) {
    return refresh(s, std::move(replace), std::move(loading));
  };
  in.onDisconnect = [s] { disconnect(s); };
  in.lockService = &s->locks();
  in.screenState = &s->deps.provider();
  in.onServerTap = [](std::chrono::system_clock::time_point) {};
  in.focusSearch = focusSearch;
  in.openFavorites = openFavorites;
  return in;
}

// Owns a share of the state, so it can finish after the presenter is gone. Without a coordinator
// it only lowers the loading flag.
platform::Task<void> ServerSelectionPresenter::initialLoad(std::shared_ptr<State> s) {
  try {
    if (s->deps.coordinator) {
      auto task = s->deps.coordinator->loadServerList(false);
      co_await std::move(task);
    }
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Server list load for the sheet failed: ") + e.what(), "ui");
  } catch (...) {
    AppLogger::warning("Server list load for the sheet failed", "ui");
  }
  // Stands after the handlers so that a failed load lowers the flag too.
  s->setLoadingServers(false);
}

platform::Task<void> ServerSelectionPresenter::onServerSelected(VpnServerRow server) {
  return selected(state_, std::move(server));
}

// A null row does nothing. Analytics runs on its own, so the selection does not wait for it, while
// an error from the selection handler passes to whoever awaits this task.
platform::Task<void> ServerSelectionPresenter::selected(std::shared_ptr<State> s, VpnServerRow server) {
  if (!server) co_return;
  platform::spawn(quietlyRun(AnalyticsService::serverPickerSelect(server->id)));
  if (s->deps.handleServerSelection) {
    auto task = s->deps.handleServerSelection(server);
    co_await std::move(task);
  }
}

platform::Task<void> ServerSelectionPresenter::onRefresh(SheetReplaceList replaceList, SheetSetLoading setLoading) {
  return refresh(state_, std::move(replaceList), std::move(setLoading));
}

// The sheet's list is replaced only after a successful load, so a failure leaves the old rows in
// place.
platform::Task<void> ServerSelectionPresenter::refresh(std::shared_ptr<State> s, SheetReplaceList replaceList,
                                                       SheetSetLoading setLoading) {
  if (setLoading) setLoading(true);
  // Keeps the error until the loading flag is lowered; it is then thrown again for the caller.
  std::exception_ptr failure;
  try {
    if (s->deps.coordinator) {
      auto task = s->deps.coordinator->loadServerList(true);
      co_await std::move(task);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure && replaceList) replaceList(s->store().servers());
  if (setLoading) setLoading(false);
  if (failure) std::rethrow_exception(failure);
}

void ServerSelectionPresenter::onDisconnect() { disconnect(state_); }

// Does nothing while a switch, connect or disconnect is running, judged by the locks and then by
// the connection snapshot. With no lock held but the snapshot connecting, for example, it returns
// before touching the switch state.
void ServerSelectionPresenter::disconnect(const std::shared_ptr<State>& s) {
  bool held = false;
  try {
    auto& locks = s->locks();
    held = locks.isOperationActive("switch_server") || locks.isOperationActive("connect_vpn") ||
           locks.isOperationActive("disconnect_vpn");
  } catch (...) {
    // If the locks can't be read they count as free, so the user can still disconnect.
    held = false;
  }
  auto vpn = s->vpn();
  if (held || (vpn && (s->connection().isConnecting || s->connection().isDisconnecting))) return;
  if (s->deps.provider) {
    MainScreenStateProvider& provider = s->deps.provider();
    const auto step = [](const std::function<void()>& f) {
      try {
        f();
      } catch (...) {
        // Each step clears its own part of the switch state; one listener failing must not stop the others.
      }
    };
    // The switch state is cleared before the disconnect starts, and also when there is no VPN
    // service to disconnect.
    step([&] { provider.setServerSwitchInProgress(false); });
    step([&] { provider.setSwitchingTargetServerId(std::nullopt); });
    step([&] { provider.completeServerSwitch(); });
    step([&] { provider.clearSwitchingMask(); });
  }
  if (vpn) platform::spawn(disconnectQuietly(vpn));
}

}  // namespace nelvo
