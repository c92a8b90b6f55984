#pragma once
// Opens the server selection sheet over the main screen and connects it to
// the screen: it makes sure a list is being loaded, hands the sheet the
// current list, selection and stage, and gives it the three actions the sheet
// can trigger (pick a server, refresh the list, disconnect).
//
// The screen makes a fresh presenter every time it opens the picker. The
// actions keep what they need on their own, so a presenter that goes while
// its sheet is still open leaves the sheet working.
#include <functional>
#include <memory>

#include "core/services/cache/server_list_store.h"
#include "platform/async/task.h"
#include "ui/server_picker/server_selection_bottom_sheet.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

class LoadingStateManager;
class MainScreenServerCoordinator;
class MainScreenStateProvider;
class SlidePicture;
class UnifiedLockService;
class UnifiedVpnService;
class VpnConnectionStateStore;
namespace platform {
class AnimationController;
class ModalRoute;
}  // namespace platform

class ServerSelectionPresenter {
 public:
  // The share of the height given to the sheet that the sheet takes.
  static constexpr double kHeightShare = 0.88;

  struct Dependencies {
    // The screen; the sheet opens on the root overlay above it.
    Gtk::Widget* context = nullptr;
    MainScreenServerCoordinator* coordinator = nullptr;
    LoadingStateManager* loadingStateManager = nullptr;
    UnifiedLockService* lockService = nullptr;
    std::shared_ptr<UnifiedVpnService> vpnService;
    // Held only.
    platform::AnimationController* animationController = nullptr;
    std::function<MainScreenStateProvider&()> provider;
    std::function<void(bool)> setLoadingServers;
    std::function<void()> syncServerState;
    std::function<platform::Task<void>(VpnServerRow)> handleServerSelection;
    // The process-wide store when none.
    ServerListStore* store = nullptr;
    // The connection state; the process-wide store when none.
    VpnConnectionStateStore* connection = nullptr;
  };

  explicit ServerSelectionPresenter(Dependencies dependencies);
  ~ServerSelectionPresenter();
  ServerSelectionPresenter(const ServerSelectionPresenter&) = delete;
  ServerSelectionPresenter& operator=(const ServerSelectionPresenter&) = delete;

  // Opens the sheet and returns at once; nothing while the list is disabled.
  void show(bool focusSearch = false, bool openFavorites = false);

  // The actions handed to the sheet.
  platform::Task<void> onServerSelected(VpnServerRow server);
  platform::Task<void> onRefresh(SheetReplaceList replaceList, SheetSetLoading setLoading);
  void onDisconnect();

  // The sheet this presenter opened last and its route (null before).
  ServerSelectionBottomSheet* sheet() const;
  std::shared_ptr<platform::ModalRoute> route() const;
  // The picture of the screen the last sheet slides over (null without a screen).
  const SlidePicture* backdrop() const;

 private:
  struct State;
  static platform::Task<void> initialLoad(std::shared_ptr<State> s);
  static platform::Task<void> selected(std::shared_ptr<State> s, VpnServerRow server);
  static platform::Task<void> refresh(std::shared_ptr<State> s, SheetReplaceList replaceList,
                                      SheetSetLoading setLoading);
  static void disconnect(const std::shared_ptr<State>& s);
  static ServerSelectionBottomSheetInputs inputsFor(const std::shared_ptr<State>& s, bool focusSearch,
                                                    bool openFavorites);

  std::shared_ptr<State> state_;
};

}  // namespace nelvo
