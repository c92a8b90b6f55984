/*
 * Lays out two shortcut cards under a slot for traffic figures. A change of inputs, account or
 * last server ends in build(), which reads the server list afresh, works out the last server and
 * patches the existing cards, replacing the flag or the traffic tiles only when their keys differ.
 * Traffic counts bypass it: a listener writes them straight into the tiles. A tap goes through
 * _selectAndConnect, which records the choice, rebuilds and then publishes the request on the bus.
 * A successful connection reported on the same bus is recorded the same way.
 */
#include "ui/screens/main_screen/home_bottom_server_panel.h"

#include <glibmm/main.h>
#include <glibmm/ustring.h>
#include <algorithm>
#include <utility>
#include <gtkmm/label.h>

#include "app_services.h"
#include "core/services/account/account_data_scope.h"
#include "core/events/app_event_bus.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/cache/server_list_store.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/format_utils.h"
#include "core/utils/l10n_x.h"
#include "core/utils/responsive_utils.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "platform/ui/screen.h"
#include "platform/ui/css.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_layout.h"
#include "ui/widgets/clickable_widget.h"
#include "ui/widgets/layout_boundary.h"
#include "platform/ui/child_removal.h"

namespace nelvo {

namespace {

// Without a catalogue reachable from the widget the texts fall back to English, so callers need no
// check for a missing one.
const AppLocalizations& catalogueOf(const Gtk::Widget& context) {
  if (auto* found = L10nX::maybeL10n(context)) return AppLocalizations::forLocale(found->localeName());
  return AppLocalizations::forLocale("en");
}

Gtk::Label* line(const std::string& text, const std::string& css, const std::string& name) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->set_name(name);
  label->set_xalign(0);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->set_single_line_mode(true);
  platform::setWidgetCss(*label, css);
  return label;
}

// A card: leading element, the upper-cased label above the bold value.
ClickableWidget* card(const Gtk::Widget& context, const std::string& name, Gtk::Widget* leading,
                      const std::string& label, const std::string& value, std::function<void()> onTap,
                      bool enabled, Gtk::Label** valueLabel) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  row->set_name(name + "_content");
  PremiumUiTokens::applyDecoration(*row, PremiumUiTokens::homeChromeTileDecoration(context, 18));
  row->set_size_request(-1, HomeBottomServerPanel::kCardsHeight);
  leading->set_valign(Gtk::ALIGN_CENTER);
  leading->set_margin_start(12);
  row->pack_start(*leading, false, false);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  texts->set_margin_end(12);
  // The name suffixes are a contract: build() finds labels again by `_label` and `_value` to
  // change their texts with the language. A renamed suffix would leave the old text standing,
  // since the lookup skips a label it cannot find.
  texts->pack_start(*line(Glib::ustring(label).uppercase(),
                          "color: rgba(255,255,255,0.72); font-size: 11px; font-weight: 600; letter-spacing: 1px;",
                          name + "_label"),
                    false, false);
  auto* valueLine = line(value, "color: white; font-size: 15px; font-weight: 700;", name + "_value");
  // Lets the caller keep a direct pointer to the value; the random card passes null and has its
  // hint found by name.
  if (valueLabel) *valueLabel = valueLine;
  texts->pack_start(*valueLine, false, false);
  row->pack_start(*texts, true, true);
  auto* clickable = Gtk::make_managed<ClickableWidget>(row, std::move(onTap), enabled);
  clickable->set_name(name);
  clickable->setPressFeedback(ClickableWidget::PressFeedback::kRipple, 18);
  return clickable;
}

// A circular well with a white shuffle icon.
Gtk::Widget* randomLeadingIcon() {
  auto* well = Gtk::make_managed<Gtk::Box>();
  well->set_name("random_leading_icon");
  // A radius of 18, half the 36 pixel side, turns the square into a circle.
  well->set_size_request(36, 36);
  platform::setWidgetCss(*well, "background-color: rgba(255,255,255,0.16); border-radius: 18px;");
  auto* icon = Gtk::make_managed<KitIcon>("shuffle", platform::kWhite, 18);
  icon->set_halign(Gtk::ALIGN_CENTER);
  icon->set_valign(Gtk::ALIGN_CENTER);
  well->set_center_widget(*icon);
  return well;
}

}  // namespace

HomeBottomServerPanel::HomeBottomServerPanel(const Gtk::Widget& context, HomeBottomServerPanelInputs inputs,
                                             HomeBottomServerPanelDependencies deps)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), context_(&context), inputs_(std::move(inputs)), deps_(std::move(deps)) {
  set_name("home_bottom_server_panel");
  // Parts left null come from the running AppServices. The provider gets no such default: it may
  // stay null, and its uses are guarded for that.
  if (!deps_.servers) deps_.servers = &AppServices::current().serverList();
  if (!deps_.bus) deps_.bus = &AppServices::current().eventBus();
  if (!deps_.recents) deps_.recents = &AppServices::current().recentServers();
  if (!deps_.random) deps_.random = HomeServerChoice::systemRandom();
  trafficSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  trafficSlot_->set_name(kTrafficSlotName);
  pack_start(*trafficSlot_, false, false);
  cards_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, kCardsSpacing);
  cards_->set_homogeneous(true);
  cards_->set_name("home_cards_row");
  cards_->set_size_request(-1, kCardsHeight);
  pack_start(*cards_, false, false);

  // Here and in the account listener the id is read before build(), which resolves the last card
  // from it.
  _loadLastServerId();
  // Another account's data became current: its own last server.
  accountChanged_ = AppServices::current().accountData().addListener(platform::guard(alive_.token(), [this] {
    _loadLastServerId();
    build();
  }));
  completed_ = deps_.bus->subscribeToVpnConnectionCompleted(
      platform::guard(alive_.token(), [this](const VpnConnectionCompletedEvent& event) {
        // Failed attempts and events without an id leave the last server alone; so does an id of
        // blanks, which trims to nothing.
        if (!event.success || !event.serverId) return;
        const std::string id = text::trim(*event.serverId);
        if (!id.empty()) _recordSuccessfulServer(id);
      }));
  // Creates the cards, so lastCard() and randomCard() may be dereferenced as soon as the
  // constructor returns.
  build();
}

// Ends the token before any member is destroyed, so the guarded listeners and a still queued idle
// call no longer reach the panel.
HomeBottomServerPanel::~HomeBottomServerPanel() { alive_.reset(); }

void HomeBottomServerPanel::update(HomeBottomServerPanelInputs inputs) {
  inputs_ = std::move(inputs);
  build();
}

// The displayed server wins over the connected one. With neither there is no id, and build() then
// turns to the selected row.
std::optional<std::string> HomeBottomServerPanel::panelServerId() const {
  if (inputs_.displayServer) return inputs_.displayServer->id;
  if (inputs_.connectedServer) return inputs_.connectedServer->id;
  return std::nullopt;
}

// Gathered anew for each build and tap, so a tap chooses from the server list as it is then, not
// as it was when the cards were last drawn.
HomeServerChoiceInput HomeBottomServerPanel::choiceInput() const {
  return {HomeServerChoice::connectableFleet(deps_.servers->servers()), panelServerId(), inputs_.selectedRow,
          lastServerId_};
}

void HomeBottomServerPanel::_loadLastServerId() { lastServerId_ = deps_.recents->lastServerId(); }

void HomeBottomServerPanel::_recordSuccessfulServer(const std::string& id) {
  // Known or not, the id heads the recent list; the cards fall back when it
  // matches no active server.
  _persistLastSelection(id);
}

// Taps and successful connections both end here. The field is set along with the store, so build()
// shows the new last server without reading the store again.
void HomeBottomServerPanel::_persistLastSelection(const std::string& id) {
  deps_.recents->recordSelection(id);
  lastServerId_ = id;
  build();
}

std::string HomeBottomServerPanel::lastCardValue() const { return lastValue_; }

void HomeBottomServerPanel::build() {
  const auto& l = catalogueOf(*context_);
  const bool connected = connectedView();
  const auto in = choiceInput();
  const VpnServerRow last = HomeServerChoice::_resolveLastServer(in, connected);
  std::optional<std::string> currentId = panelServerId();
  if (!currentId && inputs_.selectedRow) currentId = inputs_.selectedRow->id;

  // The traffic slot keeps its height outside the connected view, so the cards never move.
  const bool tilesAllowed = inputs_.showTiles && !ResponsiveUtils::isQuarterScreen(*context_);
  trafficSlot_->set_visible(tilesAllowed);
  // On a quarter screen, or when the inputs switch the tiles off, the slot gives up its 82 pixels
  // as well.
  trafficSlot_->set_size_request(-1, tilesAllowed ? kTrafficSlotHeight : 0);
  const bool wantTiles = tilesAllowed && connected && deps_.provider;
  if (tilesAllowed && !connected && deps_.provider && !tilesPrepared_) {
    // Set when the idle call is queued, not when it runs, so builds in between do not queue
    // another.
    tilesPrepared_ = true;
    Glib::signal_idle().connect_once(platform::guard(alive_.token(), [this] { prepareTiles(); }),
                                     Glib::PRIORITY_LOW);
  }
  // The tiles follow the counts themselves: the many updates of a connected
  // view keep them, and only another language or theme builds them again.
  std::optional<std::string> tilesKey;
  // The key stays unset when no tiles are wanted. That makes keepTiles false, and the slot is
  // emptied below when the connected view ends.
  if (wantTiles)
    tilesKey = std::string(l.download()) + '\n' + std::string(l.upload()) +
               (PremiumUiTokens::isDark(*context_) ? "\ndark" : "\nlight");
  const bool keepTiles = tilesKey && tilesKey == tilesShown_ && !trafficSlot_->get_children().empty();
  if (!keepTiles) {
    // The listener goes first: it holds a bare pointer to the row that the next line removes, and
    // must not write to it afterwards.
    trafficListener_ = {};
    platform::removeAllChildren(*trafficSlot_);
    tilesShown_.reset();
  }
  if (wantTiles && !keepTiles) {
    if (auto* tiles = buildTiles()) {
      tilesShown_ = tilesKey;
      // The figures change every second while data flows: inside the slot's
      // fixed room that is a change of the tiles alone, not of the window.
      auto* boundary = Gtk::make_managed<LayoutBoundary>();
      boundary->pack_start(*tiles, true, true);
      tiles = boundary;
      tiles->set_valign(Gtk::ALIGN_END);
      trafficSlot_->pack_end(*tiles, true, true);
      // Shown before it is measured, as a box leaves hidden children out of its height.
      tiles->show_all();
      // The slot never grows, so the cards never move: tiles taller than
      // the slot leaves above its gap take their room from the gap.
      int minimum = 0, natural = 0;
      // With the slot at 82 and the gap at 10, a minimum of 60 leaves 22, cut to a margin of 10;
      // 76 leaves 6; 90 would leave -8 and gets 0.
      tiles->get_preferred_height(minimum, natural);
      tiles->set_margin_bottom(std::clamp(kTrafficSlotHeight - minimum, 0, kTilesGap));
      ++partsBuilt_;
    }
  }

  // The cards stay the same widgets (a tap may be what rebuilds the panel);
  // only their contents change.
  lastValue_ = !last ? "—" : !last->country.empty() ? last->country.str() : last->name;
  // Off without a last server, and off when the connected view is already on that very server:
  // connected to `a` with last server `a` gives false, while the same pair disconnected gives
  // true.
  const bool lastTappable = last && !(connected && currentId && *currentId == last->id);
  if (!lastCard_) {
    lastFlagSlot_ = Gtk::make_managed<Gtk::Box>();
    lastFlagSlot_->set_size_request(36, 36);
    lastCard_ = card(*context_, kLastCardName, lastFlagSlot_, l.lastLocationLabel(), lastValue_,
                     [this] { _onLastTap(); }, lastTappable, &lastValueLabel_);
    randomCard_ = card(*context_, kRandomCardName, randomLeadingIcon(), l.randomLocationLabel(),
                       l.randomLocationHint(), [this] { _onRandomTap(); }, true, nullptr);
    cards_->pack_start(*lastCard_, true, true);
    cards_->pack_start(*randomCard_, true, true);
    ++partsBuilt_;
  }
  // The cards' texts follow the language: a change rebuilds no card.
  auto relabel = [](Gtk::Widget& card, const std::string& name, const std::string& text) {
    if (auto* label = platform::Screen::findNamed<Gtk::Label>(card, name)) label->set_text(text);
  };
  // Upper-cased as in card(); otherwise the first relabel would put the plain form on the card.
  relabel(*lastCard_, std::string(kLastCardName) + "_label", Glib::ustring(l.lastLocationLabel()).uppercase());
  relabel(*randomCard_, std::string(kRandomCardName) + "_label", Glib::ustring(l.randomLocationLabel()).uppercase());
  relabel(*randomCard_, std::string(kRandomCardName) + "_value", l.randomLocationHint());
  const std::string flagKey = last ? last->id : std::string();
  // An unset flagShown_ differs from an empty key, so the first build fills the slot even without
  // a last server. After that the circle is replaced only when the id changes: from `a` to `a`
  // nothing is built, from `a` to `b` partsBuilt_ goes up by one.
  if (!flagShown_ || *flagShown_ != flagKey) {
    platform::removeAllChildren(*lastFlagSlot_);
    lastFlagSlot_->pack_start(*PremiumLayout::flagCircle(*context_, last.get(), 36), false, false);
    flagShown_ = flagKey;
    ++partsBuilt_;
  }
  lastValueLabel_->set_text(lastValue_);
  lastCard_->setEnabled(lastTappable);
  show_all();
  // show_all() has just made the slot visible too, so a slot that should be hidden must be hidden
  // again.
  trafficSlot_->set_visible(tilesAllowed);
}

// Needs a provider, which build() ensures through wantTiles. The row is returned without a parent
// while trafficListener_ already points at it, so the caller has to pack it and later drop the two
// together.
Gtk::Widget* HomeBottomServerPanel::buildTiles() {
  auto& traffic = deps_.provider->trafficNotifier();
  auto shown = [&traffic] {
    const VpnSessionTraffic t = traffic.value();
    return std::pair{FormatUtils::formatDataUsage("download", t.bytesIn, t.bytesOut),
                     FormatUtils::formatDataUsage("upload", t.bytesIn, t.bytesOut)};
  };
  const auto& l = catalogueOf(*context_);
  const auto first = shown();
  Gtk::Widget* row = PremiumCards::speedTilesRow(*context_, l.download(), first.first, l.upload(), first.second);
  // The figures change in place as the counts grow: the tiles are built once
  // per connected view, and a count that leaves "1.2 MB" as it is sets
  // nothing, nor looks for the figures in the row.
  trafficListener_ = traffic.addListener([row, shown, last = first]() mutable {
    // `last` lives in the closure and starts with the texts the row was built with, so a first
    // count that formats alike changes nothing.
    auto now = shown();
    if (now == last) return;
    PremiumCards::setSpeedTileValues(*row, now.first, now.second);
    last = std::move(now);
  });
  return row;
}

void HomeBottomServerPanel::prepareTiles() {
  // A font first used costs a lookup of the system's fonts and the opening
  // of the font files, several milliseconds: more than a frame may spend.
  const auto& l = catalogueOf(*context_);
  // Only the layout matters here, so zero counts do as a sample and no traffic listener is added.
  const std::string sample = FormatUtils::formatDataUsage("download", 0, 0);
  Gtk::Widget* row = PremiumCards::speedTilesRow(*context_, l.download(), sample, l.upload(), sample);
  int minimum = 0, natural = 0;
  row->get_preferred_height(minimum, natural);
  // The row was never put in a container, so no parent would free it.
  delete row;
}

// Resolves the server again at the time of the tap instead of keeping the one drawn on the card;
// if none is found, the tap does nothing.
void HomeBottomServerPanel::_onLastTap() {
  const VpnServerRow last = HomeServerChoice::_resolveLastServer(choiceInput(), false);
  if (last) _selectAndConnect(*last, "main_screen_last");
}

void HomeBottomServerPanel::_onRandomTap() {
  const auto in = choiceInput();
  const VpnServerRow current = HomeServerChoice::_currentOrLastServer(in);
  std::optional<std::string> avoidKey, avoidId;
  // Without such a server both values stay unset, and the pick is given no country or id to avoid.
  if (current) {
    avoidKey = HomeServerChoice::_countryKey(*current);
    avoidId = current->id;
  }
  const VpnServerRow pick =
      HomeServerChoice::_pickRandomServer(in.fleet, avoidKey, avoidId, deps_.isSessionFailed, deps_.random);
  // An empty pick ends the tap with nothing recorded and nothing published.
  if (pick) _selectAndConnect(*pick, "main_screen_random");
}

void HomeBottomServerPanel::_selectAndConnect(const VpnServer& server, const std::string& source) {
  // While the server list is disabled a tap leaves no trace: the return comes before the choice is
  // recorded. Without a provider there is no such check.
  if (deps_.provider && deps_.provider->serverListDisabled()) return;
  const std::string id = server.id;
  // Recorded before any connection is attempted, so the card moves to the pick at once and keeps
  // it even if the attempt fails. A later success records the same id once more.
  _persistLastSelection(id);
  EventMap metadata = {{"platform", "linux"}, {"serverId", id}, {"autoConnect", true}};
  // Published last, so whoever handles the request finds the choice already stored. The source
  // tells the two cards apart.
  deps_.bus->publish(ServerSelectionRequestEvent(source, std::move(metadata)));
}

}  // namespace nelvo
