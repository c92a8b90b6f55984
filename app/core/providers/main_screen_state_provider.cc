/*
 * Folds the loading, connection, server-list and switch stores and the lock service into the
 * answers the main screen draws from. The constructor subscribes to all five; a connection change
 * is first compared with the last seen stage triple, and lock events are filtered by operation.
 * The predicates are computed afresh on each call, while serverListDisabled_ is a cached answer
 * that has to be recomputed when its inputs change. Methods that change both a field and a store
 * set the field first, so a store notification raised inside the call finds this object up to
 * date.
 */
#include "core/providers/main_screen_state_provider.h"

#include "core/services/foundation/loading_state_manager.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/server_switch_state_store.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/utils/app_logger.h"
#include "core/utils/log_redaction.h"

namespace nelvo {

namespace {

constexpr const char* kMainScreenStateProviderCategory = "main_screen_provider";

std::string textOrNullShown(const std::optional<std::string>& value) { return value ? *value : "null"; }

// Folds one hash into the running seed. The shifts of the old seed make the result depend on
// order, so true,false and false,true generally end apart, which a plain XOR would not give. From
// seed 0 a hash of 0 still leaves the constant behind, so leading false fields count.
void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

// Empty optionals hash as well, so no key field needs a special case.
template <typename T>
void mixValue(std::size_t& seed, const T& value) {
  mix(seed, std::hash<T>{}(value));
}

}  // namespace

const char* switchPhaseName(SwitchPhase phase) {
  switch (phase) {
    case SwitchPhase::initiated: return "initiated";
    case SwitchPhase::disconnecting: return "disconnecting";
    case SwitchPhase::reconnecting: return "reconnecting";
    case SwitchPhase::finalizing: return "finalizing";
  }
  // Reached only by a value outside the four enumerators; callers can still append the result to a
  // string without a null check.
  return "initiated";
}

// The pointers are used here without null checks, so all five sources must be set.
MainScreenStateProvider::MainScreenStateProvider(const Sources& sources)
    : loading_(sources.loading),
      connection_(sources.connection),
      servers_(sources.servers),
      switches_(sources.switches),
      locks_(sources.locks) {
  loadingListener_ = loading_->addListener([this] {
    _recomputeServerListDisabled();
    notifyListeners();
  });
  // Seeded before subscribing, so the first connection notification is judged against the state at
  // construction and not against the disconnected defaults.
  seenStage_ = connection_->snapshot().stage;
  seenPreviousStage_ = connection_->snapshot().previousStage;
  seenConnectionState_ = connection_->snapshot().connectionState;
  connectionListener_ = connection_->addListener([this] { _onVpnStateChanged(); });
  // The server list is no input of the picker lock, so this listener notifies without recomputing
  // the flag.
  serversListener_ = servers_->addListener([this] { notifyListeners(); });
  switchesListener_ = switches_->addListener([this] {
    _recomputeServerListDisabled();
    notifyListeners();
  });
  lockEventSubscription_ = locks_->lockEvents().listen([this](const LockEvent& e) { onLockEvent(e); });
  // A connect or switch may already be running; without this call the flag would stay at its
  // initial false until some later event.
  _recomputeServerListDisabled();
}

MainScreenStateProvider::~MainScreenStateProvider() { dispose(); }

// The callbacks capture this, so they have to be released before the object goes. The destructor
// calls this again after an explicit call, hence the guard. The source pointers stay set, so reads
// still go through to the stores afterwards.
void MainScreenStateProvider::dispose() {
  if (disposed_) return;
  disposed_ = true;
  lockEventSubscription_.cancel();
  loadingListener_.reset();
  connectionListener_.reset();
  serversListener_.reset();
  switchesListener_.reset();
}

// --- Reads through the stores.

const VpnConnectionSnapshot& MainScreenStateProvider::connectionSnapshot() const { return connection_->snapshot(); }
VpnStage MainScreenStateProvider::stage() const { return connection_->snapshot().stage; }
VpnServerRow MainScreenStateProvider::selectedServer() const { return servers_->selected(); }
std::uintptr_t MainScreenStateProvider::serverListIdentity() const { return servers_->listInstanceIdentity(); }
bool MainScreenStateProvider::isServerSwitchInProgress() const { return switches_->isInProgress(locks_); }
bool MainScreenStateProvider::isLoadingConnection() const { return loading_->isLoading("connection"); }
std::string MainScreenStateProvider::loadingMessage() const { return loading_->getLoadingMessage("connection"); }

// The UI target wins when both are set; the event target answers only in its absence.
std::optional<std::string> MainScreenStateProvider::pendingSwitchTargetServerId() const {
  if (switches_->uiTargetServerId()) return switches_->uiTargetServerId();
  return switches_->eventTargetServerId();
}

bool MainScreenStateProvider::locked(const char* operation) const { return locks_->isOperationActive(operation); }

// --- Predicates.

bool MainScreenStateProvider::getIsConnectingIntent() const {
  // These come before the snapshot, so during a switch the answer stays true even while the old
  // tunnel is still connected or going down.
  if (connectUiIntent_ || isLoadingConnection() || isServerSwitchUiActive()) return true;
  const auto& snap = connection_->snapshot();
  // Tested before the locks: once connected, a connect_vpn lock that is still held no longer
  // counts as connecting.
  if (snap.connectionState == VpnConnectionState::connected || snap.stage == VpnStage::connected) return false;
  if (locked("disconnect_vpn")) return false;
  // While the tunnel goes down the snapshot's own intent is passed over: stage disconnecting gives
  // true with connect_vpn held and false without it.
  if (snap.connectionState == VpnConnectionState::disconnecting || snap.stage == VpnStage::disconnecting)
    return locked("connect_vpn");
  return snap.isConnectingIntent() || locked("connect_vpn");
}

// Can be true together with getIsConnectingIntent, for example when a switch is shown and the
// stage is disconnecting, so a caller must choose which one to present first.
bool MainScreenStateProvider::getIsDisconnectingIntent() const {
  const auto& snap = connection_->snapshot();
  return locked("disconnect_vpn") || snap.connectionState == VpnConnectionState::disconnecting ||
         snap.stage == VpnStage::disconnecting;
}

bool MainScreenStateProvider::getIsVpnPresentationTransition() const {
  if (connectUiIntent_) return true;
  // Wider than the connecting intent: with the stage connected and connect_vpn still held,
  // getIsConnectingIntent can say false while this stays true until the lock is released.
  if (locked("connect_vpn") && !locked("disconnect_vpn")) return true;
  if (getIsConnectingIntent() || getIsDisconnectingIntent()) return true;
  const VpnStage now = stage();
  return isConnectingStage(now) || now == VpnStage::disconnecting;
}

// Any one of the three is enough, so dropping the mask does not end the switch on screen while the
// store or the switch_server lock still reports it.
bool MainScreenStateProvider::isServerSwitchUiActive() const {
  return switchingMaskActive_ || isServerSwitchInProgress() || locked("switch_server");
}

// Computed live; screens read the cached copy kept by _recomputeServerListDisabled. Unlike
// getIsConnectingIntent it makes no exception for a connected stage, so a held connect_vpn lock or
// a running vpn_sync load still locks the picker then.
bool MainScreenStateProvider::_isPickerLockedByConnectionLifecycle() const {
  const auto& snap = connection_->snapshot();
  if (snap.connectionState == VpnConnectionState::disconnecting || snap.stage == VpnStage::disconnecting ||
      locked("disconnect_vpn"))
    return true;
  if (loading_->isLoading("vpn_sync")) return true;
  if (locked("connect_vpn")) return true;
  if (snap.isConnectingIntent() || isConnectingStage(snap.stage)) return true;
  if (connectUiIntent_ || isLoadingConnection()) return true;
  return isServerSwitchUiActive();
}

// Only the id of the selected row goes in, so a new row object with the same id leaves the key
// equal. No selection gives an empty id.
MainScreenPanelUiKey MainScreenStateProvider::panelUiKey() const {
  const auto selected = selectedServer();
  return MainScreenPanelUiKey{stage(), getIsConnectingIntent(),
                              selected ? std::optional<std::string>(selected->id) : std::nullopt,
                              serverListIdentity()};
}

// The predicates are read live but serverListDisabled comes from the cached field, so the
// recompute has to run before listeners compare keys. Traffic is left out, as it has its own
// notifier.
MainScreenHomeUiKey MainScreenStateProvider::homeUiKey() const {
  const auto selected = selectedServer();
  MainScreenHomeUiKey key;
  key.stage = stage();
  key.connectingIntent = getIsConnectingIntent();
  key.disconnectingIntent = getIsDisconnectingIntent();
  key.presentationTransition = getIsVpnPresentationTransition();
  key.connectUiIntent = connectUiIntent_;
  key.serverListDisabled = serverListDisabled_;
  key.switchUiActive = isServerSwitchUiActive();
  key.switchingTargetId = switchingTargetId_;
  key.switchingPhase = switchingPhase_;
  key.connectionLoadingMessage = loadingMessage();
  key.locationText = locationText_;
  key.ipText = ipText_;
  key.countryCode = countryCode_;
  key.flagEmoji = flagEmoji_;
  if (selected) key.selectedServerId = selected->id;
  key.serverListIdentity = serverListIdentity();
  return key;
}

// --- Switch mask.

void MainScreenStateProvider::startSwitchingMask(const std::string& targetId, const std::string& name) {
  AppLogger::info("UI.State: startSwitchingMask targetId=" + targetId + " name=" + LogRedaction::serverName(name) +
                      " phase=SwitchPhase." + switchPhaseName(SwitchPhase::initiated) +
                      " currentVpnState=" + vpnStageWord(stage()),
                  kMainScreenStateProviderCategory);
  // The mask is complete before the store hears of the switch, so a notification raised inside
  // beginUiSwitch cannot show a half-filled one.
  switchingMaskActive_ = true;
  switchingTargetId_ = targetId;
  switchingTargetName_ = name;
  switchingPhase_ = SwitchPhase::initiated;
  switches_->beginUiSwitch(targetId);
  _recomputeServerListDisabled();
  notifyListeners();
}

// Ignored without a mask, so a late phase report after clearSwitchingMask cannot give a finished
// switch a phase again.
void MainScreenStateProvider::updateSwitchingPhase(SwitchPhase phase) {
  if (!switchingMaskActive_) return;
  switchingPhase_ = phase;
  notifyListeners();
}

void MainScreenStateProvider::clearSwitchingMask() {
  // Logged before the reset, because the target id and name are gone afterwards.
  AppLogger::info(std::string("UI.State: clearSwitchingMask (before) active=") +
                      (switchingMaskActive_ ? "true" : "false") + " targetId=" + textOrNullShown(switchingTargetId_) +
                      " name=" + (switchingTargetName_ ? LogRedaction::serverName(*switchingTargetName_) : "null"),
                  kMainScreenStateProviderCategory);
  // Cleared before completeUiSwitch, so a listener it wakes no longer counts the mask as an active
  // switch.
  switchingMaskActive_ = false;
  switchingTargetId_.reset();
  switchingTargetName_.reset();
  switchingPhase_.reset();
  switches_->completeUiSwitch();
  _recomputeServerListDisabled();
  notifyListeners();
  AppLogger::info(std::string("UI.State: clearSwitchingMask (after) active=") +
                      (switchingMaskActive_ ? "true" : "false"),
                  kMainScreenStateProviderCategory);
}

// Ends the switch in the store and leaves the mask fields alone; like the two methods below, it
// relies on the switch listener to refresh the screens.
void MainScreenStateProvider::completeServerSwitch() { switches_->completeUiSwitch(); }

void MainScreenStateProvider::beginServerSwitch(const std::string& targetId) { switches_->beginUiSwitch(targetId); }

void MainScreenStateProvider::setServerSwitchInProgress(bool inProgress) { switches_->setUiInProgress(inProgress); }

// Sets the target without raising the mask or giving a phase. Passing none clears the id held here
// but does not end the switch in the store; that takes completeUiSwitch.
void MainScreenStateProvider::setSwitchingTargetServerId(std::optional<std::string> id) {
  switchingTargetId_ = id;
  if (id) switches_->beginUiSwitch(*id);
  notifyListeners();
}

// --- Connect UI intent.

void MainScreenStateProvider::beginConnectUiIntent(const std::string& message) {
  connectUiIntent_ = true;
  // A load already running is kept and just gets the new text; an empty message leaves its present
  // text in place.
  if (!isLoadingConnection()) loading_->startLoading("connection", message);
  else if (!message.empty()) loading_->updateLoadingMessage(message);
  _recomputeServerListDisabled();
  notifyListeners();
}

void MainScreenStateProvider::updateConnectMessage(const std::string& message) {
  // A message that arrives after endConnectUiIntent is dropped, since it would otherwise start the
  // loading state again.
  if (!connectUiIntent_ && !isLoadingConnection()) return;
  if (isLoadingConnection()) loading_->updateLoadingMessage(message);
  else loading_->startLoading("connection", message);
  _recomputeServerListDisabled();
  notifyListeners();
}

void MainScreenStateProvider::endConnectUiIntent() {
  // Dropped before the load stops, so a listener woken by stopLoading no longer sees the intent.
  // With neither active, the method still recomputes and notifies.
  connectUiIntent_ = false;
  if (isLoadingConnection()) loading_->stopLoading("connection");
  _recomputeServerListDisabled();
  notifyListeners();
}

// --- Data setters.

void MainScreenStateProvider::updateSelectedServer(VpnServerRow server) {
  ServerListStore::Commit change;
  change.selected = std::move(server);
  servers_->commit(std::move(change));
  notifyListeners();
}

void MainScreenStateProvider::updateLoadingServers(bool loading) {
  ServerListStore::Commit change;
  change.isLoading = loading;
  servers_->commit(std::move(change));
  notifyListeners();
}

void MainScreenStateProvider::updateDataUsage(std::int64_t bytesIn, std::int64_t bytesOut) {
  traffic_.setValue(VpnSessionTraffic{bytesIn, bytesOut});
}

void MainScreenStateProvider::resetConnectionData() { traffic_.setValue(VpnSessionTraffic{}); }

void MainScreenStateProvider::updateLocationData(const std::string& countryCode, const std::string& flagUrl,
                                                 const std::string& ip, const std::string& location) {
  // Gathers up to four changed fields into one notification; repeating the same values notifies
  // nobody.
  bool changed = false;
  auto store = [&changed](std::string& field, const std::string& value) {
    if (field == value) return;
    field = value;
    changed = true;
  };
  store(countryCode_, countryCode);
  store(flagUrl_, flagUrl);
  store(ipText_, ip);
  store(locationText_, location);
  if (changed) notifyListeners();
}

// --- Reactions.

void MainScreenStateProvider::_recomputeServerListDisabled() {
  // Notifies only when the flag flips. Callers notify again because their own fields may have
  // changed with the flag unmoved, so one action can call notifyListeners more than once.
  const bool lockedNow = _isPickerLockedByConnectionLifecycle();
  if (lockedNow == serverListDisabled_) return;
  serverListDisabled_ = lockedNow;
  notifyListeners();
}

void MainScreenStateProvider::onLockEvent(const LockEvent& event) {
  // These are the three operations the predicates pass to locked(); a predicate that asks for
  // another lock needs its name added here.
  if (event.operation != "connect_vpn" && event.operation != "switch_server" && event.operation != "disconnect_vpn")
    return;
  _recomputeServerListDisabled();
  notifyListeners();
}

void MainScreenStateProvider::_onVpnStateChanged() {
  const auto& snap = connection_->snapshot();
  if (snap.stage == seenStage_ && snap.previousStage == seenPreviousStage_ &&
      snap.connectionState == seenConnectionState_)
    return;
  // Recorded before the reactions below, so a nested notification with the same triple returns
  // early.
  seenStage_ = snap.stage;
  seenPreviousStage_ = snap.previousStage;
  seenConnectionState_ = snap.connectionState;
  const VpnStage stage = snap.stage;
  // A tunnel also goes down in the middle of a server switch, so the stage alone does not end one.
  // Disconnecting with disconnect_vpn held and switch_server free clears the flags; with both held
  // they stay.
  if ((stage == VpnStage::disconnected || stage == VpnStage::disconnecting || stage == VpnStage::noConnection) &&
      !locked("switch_server") &&
      locked("disconnect_vpn")) {
    if (switches_->isInProgress(locks_) || switches_->uiTargetServerId() || switches_->eventTargetServerId()) {
      AppLogger::info("Clearing server switch flags due to explicit disconnect (no switch lock)", kMainScreenStateProviderCategory);
      switches_->completeUiSwitch();
    }
  }
  // With the mask up, clearSwitchingMask also completes the switch in the store. Without it,
  // leftover store flags are cleared unless switch_server is still held, which marks a switch
  // still running.
  if (stage == VpnStage::connected || snap.connectionState == VpnConnectionState::connected) {
    endConnectUiIntent();
    if (switchingMaskActive_) {
      clearSwitchingMask();
    } else if (!locked("switch_server") && (isServerSwitchInProgress() || pendingSwitchTargetServerId())) {
      AppLogger::info("Clearing server switch flags on connected (no switch lock active)", kMainScreenStateProviderCategory);
      switches_->completeUiSwitch();
    }
  }
  // What follows is for settled stages: connected or a terminal disconnected one.
  if (stage != VpnStage::connected && !isTerminalDisconnectedStage(stage)) {
    notifyListeners();
    return;
  }
  if (!loading_->isLoading("vpn_sync")) {
    // A terminal stage ends the intent only when connect_vpn is free; disconnected with the lock
    // held belongs to an attempt still under way.
    if (stage != VpnStage::connected && !locked("connect_vpn")) endConnectUiIntent();
    _recomputeServerListDisabled();
  }
  notifyListeners();
}

}  // namespace nelvo

// Order counts: 5 in, 0 out and 0 in, 5 out generally hash apart.
std::size_t std::hash<nelvo::VpnSessionTraffic>::operator()(const nelvo::VpnSessionTraffic& v) const noexcept {
  std::size_t seed = 0;
  nelvo::mixValue(seed, v.bytesIn);
  nelvo::mixValue(seed, v.bytesOut);
  return seed;
}

std::size_t std::hash<nelvo::MainScreenPanelUiKey>::operator()(const nelvo::MainScreenPanelUiKey& k) const noexcept {
  std::size_t seed = 0;
  nelvo::mixValue(seed, k.stage);
  nelvo::mixValue(seed, k.connectingIntent);
  nelvo::mixValue(seed, k.selectedServerId);
  nelvo::mixValue(seed, k.serverListIdentity);
  return seed;
}

// A field added to the key joins the defaulted equality at once but has to be mixed in here by
// hand. Leaving it out costs collisions, while mixing in something equality ignores would let
// equal keys hash differently.
std::size_t std::hash<nelvo::MainScreenHomeUiKey>::operator()(const nelvo::MainScreenHomeUiKey& k) const noexcept {
  std::size_t seed = 0;
  nelvo::mixValue(seed, k.stage);
  nelvo::mixValue(seed, k.connectingIntent);
  nelvo::mixValue(seed, k.disconnectingIntent);
  nelvo::mixValue(seed, k.presentationTransition);
  nelvo::mixValue(seed, k.connectUiIntent);
  nelvo::mixValue(seed, k.serverListDisabled);
  nelvo::mixValue(seed, k.switchUiActive);
  nelvo::mixValue(seed, k.switchingTargetId);
  nelvo::mixValue(seed, k.switchingPhase);
  nelvo::mixValue(seed, k.connectionLoadingMessage);
  nelvo::mixValue(seed, k.locationText);
  nelvo::mixValue(seed, k.ipText);
  nelvo::mixValue(seed, k.countryCode);
  nelvo::mixValue(seed, k.flagEmoji);
  nelvo::mixValue(seed, k.selectedServerId);
  nelvo::mixValue(seed, k.serverListIdentity);
  return seed;
}
