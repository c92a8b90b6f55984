// The selection sheet's top: the surface with its drag handle, the title
// line (title, server count, the active server's badge, power and close
// buttons), the search box and the tabs.
#include "app_services.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "l10n/app_localizations.h"
#include "ui/components/premium_layout.h"
#include "ui/server_picker/picker_list_states.h"
#include "ui/server_picker/server_picker_tile.h"
#include "ui/server_picker/server_selection_bottom_sheet.h"

namespace nelvo {

// Creates the surface and the empty title slot, and has to run first: buildControls packs into
// surface_, and rebuildHeaderLine fills headerLine_. The slot stays separate from the surface so
// that the title line can be replaced later without moving the parts below it.
void ServerSelectionBottomSheet::buildHeader() {
  const Gtk::Widget& ctx = *this;
  auto* decoration = Gtk::manage(new DecoratedBox(PremiumServerPicker::pickerSheetDecoration(ctx),
                                                  Gtk::ORIENTATION_VERTICAL, 0));
  decoration->set_name("sheet_surface");
  pack_start(*decoration, Gtk::PACK_EXPAND_WIDGET);
  decoration->pack_start(*PremiumServerPicker::serverPickerDragHandle(), Gtk::PACK_SHRINK);

  headerLine_ = pickerVBox();
  headerLine_->set_margin_start(kSidePadding);
  headerLine_->set_margin_end(12);
  headerLine_->set_margin_top(4);
  headerLine_->set_margin_bottom(12);
  decoration->pack_start(*headerLine_, Gtk::PACK_SHRINK);
  // Has to come before the slot is hidden, because show_all would make the hidden slot visible
  // again.
  decoration->show_all();
  // The title line is shown once measured.
  headerLine_->hide();
  surface_ = decoration;
}

// Appends the search box, the tabs and the body slot to the surface made by buildHeader. The
// packing order is the order on screen, so a part added here lands below the title line.
void ServerSelectionBottomSheet::buildControls() {
  const Gtk::Widget& ctx = *this;
  auto* decoration = surface_;
  platform::AliveToken alive = alive_.token();
  search_ = MockupPremiumComponents::searchField(
      ctx, "", platform::guard(alive, [this](const std::string& text) { _onSearchChanged(text); }));
  search_->set_margin_start(kSidePadding);
  search_->set_margin_end(kSidePadding);
  search_->set_margin_bottom(10);

  tabs_ = MockupPremiumComponents::segmentedTabs(ctx, platform::guard(alive, [this](int i) { selectTab(i); }),
                                                 tabIndex_);
  tabs_->set_margin_start(kSidePadding);
  tabs_->set_margin_end(kSidePadding);
  tabs_->set_margin_bottom(8);
  // Hidden with their insides shown before they go in: they are shown once
  // measured, and nothing in them is mapped before.
  for (Gtk::Widget* part : {static_cast<Gtk::Widget*>(search_), static_cast<Gtk::Widget*>(tabs_)}) {
    part->show_all();
    part->hide();
    decoration->pack_start(*part, Gtk::PACK_SHRINK);
  }

  // Of the parts packed into the surface this is the one that expands, so it takes the height the
  // fixed parts leave. It is shown at once, unlike the search box and the tabs.
  bodySlot_ = pickerVBox();
  decoration->pack_start(*bodySlot_, Gtk::PACK_EXPAND_WIDGET);
  bodySlot_->show();
}

// The server the VPN service reports comes first, and the sheet's selected server only stands in
// when the service gives no id. With neither, the result is empty.
std::optional<std::string> ServerSelectionBottomSheet::badgeServerId() const {
  std::optional<std::string> id;
  try {
    if (auto vpn = AppServices::current().unifiedVpnService()) id = vpn->currentState().serverId;
  } catch (...) {
    // A failing service counts as one without an id, so the fallback below still gets its turn.
    id.reset();
  }
  if (!id && inputs_.selectedServer) id = inputs_.selectedServer->id;
  return id;
}

// Can be called after any change of list, stage or language: it does nothing before the sheet is
// built or once it is closed, and the signature keeps an unchanged line in place.
void ServerSelectionBottomSheet::rebuildHeaderLine() {
  if (!built_ || closed_) return;
  const std::size_t count = ServerPickerController::countAvailableServers(currentServerList_);
  const auto badge = ServerPickerController::resolveActiveServerBadge(
      badgeServerId(), currentServerList_, ServerPickerController::isVpnSessionActive(vpnStage_));
  const bool power = vpnStage_ == VpnStage::connected;
  // Twelve available servers, a badge labelled "Oslo", a connected stage and a locale named "en"
  // give "12|Oslo|p|en"; without badge and connection it is "12|-||en". A value newly shown in the
  // line has to be added here, or a change in it alone leaves the old line up.
  const std::string signature = std::to_string(count) + "|" + (badge ? badge->label : "-") + "|" +
                                (power ? "p" : "") + "|" + std::string(texts().localeName());
  if (!pickerRenewSlot(*headerLine_, headerSignature_, signature)) return;
  const Gtk::Widget& ctx = *this;
  ServerPickerHeaderFields fields;
  fields.title = texts().chooseLocation();
  fields.titleStyle.size = 18;
  fields.titleStyle.weight = 700;
  fields.titleStyle.color = PremiumServerPicker::pickerTitleColorOf(ctx);
  fields.availableCount = count;
  fields.activeServer = badge;
  fields.activeServerGap = kBadgeGap;
  platform::AliveToken alive = alive_.token();
  if (power) {
    auto* button = PremiumServerPicker::serverPickerIconButton(ctx, "power", platform::guard(alive, [this] {
                                                                  // Copied to a local before close(), so the call that
                                                                  // follows does not read the sheet's members after
                                                                  // closing.
                                                                  auto disconnect = inputs_.onDisconnect;
                                                                  close();
                                                                  if (disconnect) disconnect();
                                                                }),
                                                                texts().disconnect());
    button->set_name(kPowerButtonName);
    fields.actions.push_back(button);
  }
  fields.actions.push_back(PremiumServerPicker::serverPickerCloseButton(ctx, platform::guard(alive, [this] { close(); })));
  auto* header = Gtk::manage(new ServerPickerHeader(ctx, std::move(fields)));
  headerLine_->pack_start(*header, Gtk::PACK_SHRINK);
  header->show_all();
}

}  // namespace nelvo
