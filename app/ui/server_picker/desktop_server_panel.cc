#include "ui/server_picker/desktop_server_panel.h"

#include <cairomm/surface.h>
#include <glibmm/main.h>
#include <gtkmm/separator.h>

#include <algorithm>
#include <cmath>

#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/favorites/app_cache_service.h"
#include "core/utils/country_utils.h"
#include "core/utils/l10n_x.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "platform/async/spawn.h"
#include "platform/ui/overlay.h"
#include "platform/ui/painting.h"
#include "platform/ui/reorderable_list.h"
#include "ui/server_picker/picker_build_budget.h"
#include "ui/server_picker/picker_country_column.h"
#include "ui/server_picker/picker_visible_range.h"
#include "ui/server_picker/server_favorites.h"
#include "ui/server_picker/server_picker_tile.h"
#include "ui/widgets/haptic_reorderable_delayed_drag_start_listener.h"

namespace nelvo {

using Tokens = PremiumUiTokens;
using platform::AnimationController;
using platform::AnimationStatus;
using platform::Curve;
using platform::Millis;

namespace {

// Rows shown before the list knows where the section lies.
constexpr int kRowsFirstBatch = 12;
// Rows kept built above and below the view.
constexpr int kRowsAroundView = 3;
// At most this many rows are made per frame; rows handed a new server cost
// little and are not counted.
constexpr int kNewRowsPerFrame = 4;
// Building countries stops for the frame once this much of it is spent; the
// rest follow in the next frames.
constexpr gint64 kPanelBuildBudgetUs = 3000;
// At most this many countries are built or shown again per frame: their
// first layout, style and windows come in the same frame.
constexpr int kItemsPerFrame = 4;
int itemsPerFrame = kItemsPerFrame;
constexpr double kPanelAnimatedBodyLimit = 30000;
// Rows a closed country keeps hidden for its next opening.
constexpr std::size_t kPanelSpareRows = 24;
// Countries whose names and flags a closed panel loads in one idle moment.
constexpr int kPreloadPerIdle = 5;


Gtk::Widget* hairline(Color color) {
  auto* line = Gtk::manage(new DecoratedBox({color, std::nullopt, 0, std::nullopt, 0}));
  line->set_size_request(-1, 1);
  return line;
}

Color panelBorder() { return platform::kWhite.withOpacity(0.16); }

bool stateAllowsConnectingLock(VpnStage stage) {
  return stage == VpnStage::disconnected || stage == VpnStage::connected || stage == VpnStage::paused ||
         stage == VpnStage::error;
}

// The list without earlier rows whose id a later row repeats.
VpnServerRows withoutRepeatedIds(const VpnServerRows& rows) {
  std::unordered_map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i]) last[rows[i]->id] = i;
  if (last.size() == rows.size()) return rows;
  VpnServerRows out;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i] && last[rows[i]->id] == i) out.push_back(rows[i]);
  return out;
}

}  // namespace

// A favourite row: the server row and its drag strip inside the long-press handle.
struct DesktopServerPanel::FavItem {
  std::string id;
  HapticReorderableDelayedDragStartListener* handle = nullptr;
  ServerPickerListRow* row = nullptr;
};

struct DesktopServerPanel::CountryItem {
  std::string key;
  bool section = false;
  Gtk::Widget* widget = nullptr;
  // A one-server group.
  ServerPickerListRow* row = nullptr;
  // A section.
  DecoratedBox* box = nullptr;
  CountryGroupHeader* header = nullptr;
  Gtk::Revealer* reveal = nullptr;
  // The expanded rows: only those in or near the visible part of the list
  // exist; scrolling hands them the servers that come into view.
  PickerSectionRows* body = nullptr;
  VpnServerRows servers;
  std::unordered_map<std::string, ServerPickerListRow*> rows;  // shown, by server id
  std::vector<ServerPickerListRow*> spare;                      // built, not shown
  bool expanded = false;
  bool holdsSelected = false;
  std::unique_ptr<AnimationController> outline;
  platform::ListenerHandle outlineListener;
  platform::TickCallback rowsTick;  // makes the rows one frame could not
};

// The home view with the edge strip and the panel over it. It draws the
// three itself: the home view once, the part under the panel again blurred.
class DesktopServerPanel::Layers : public Gtk::Overlay {
 public:
  explicit Layers(DesktopServerPanel& owner) : owner_(owner) {}

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  DesktopServerPanel& owner_;
};

DesktopServerPanel::DesktopServerPanel(Gtk::Widget* homeView, MainScreenStateProvider& provider,
                                       DesktopServerPanelInputs inputs)
    : platform::Screen(kName), provider_(provider) {
  layers_ = Gtk::manage(new Layers(*this));
  pack_start(*layers_, Gtk::PACK_EXPAND_WIDGET);
  layers_->show();
  if (homeView) layers_->add(*homeView);

  strip_ = Gtk::manage(new Gtk::EventBox());
  strip_->set_name(kStripName);
  strip_->set_visible_window(false);
  strip_->add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  strip_->set_size_request(kStripWidth, -1);
  strip_->signal_enter_notify_event().connect([this](GdkEventCrossing* e) {
    if (e->detail != GDK_NOTIFY_INFERIOR) onStripEnter();
    return false;
  });
  strip_->signal_leave_notify_event().connect([this](GdkEventCrossing* e) {
    if (e->detail != GDK_NOTIFY_INFERIOR) onStripLeave();
    return false;
  });
  layers_->add_overlay(*strip_);
  strip_->show();

  panel_ = Gtk::manage(new Gtk::EventBox());
  panel_->set_name(kPanelName);
  panel_->set_visible_window(false);
  panel_->add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  panel_->set_size_request(kPanelWidth, -1);
  panel_->signal_enter_notify_event().connect([this](GdkEventCrossing* e) {
    if (e->detail != GDK_NOTIFY_INFERIOR) onPanelEnter();
    return false;
  });
  panel_->signal_leave_notify_event().connect([this](GdkEventCrossing* e) {
    if (e->detail != GDK_NOTIFY_INFERIOR) onPanelLeave();
    return false;
  });
  layers_->add_overlay(*panel_);
  panel_->set_no_show_all(true);

  // The strip and the panel sit at the right edge; the panel moves right by
  // its slide offset.
  layers_->signal_get_child_position().connect(
      [this](Gtk::Widget* child, Gdk::Rectangle& rect) {
        const int w = layers_->get_allocated_width(), h = layers_->get_allocated_height();
        if (child == strip_) {
          rect = Gdk::Rectangle(w - kStripWidth, 0, kStripWidth, h);
          return true;
        }
        if (child == panel_) {
          rect = Gdk::Rectangle(w - kPanelWidth + static_cast<int>(std::lround(slideOffset() * kPanelWidth)), 0,
                                kPanelWidth, h);
          return true;
        }
        return false;
      },
      false);

  slide_ = std::make_unique<AnimationController>(*this, kSlide);
  fade_ = std::make_unique<AnimationController>(*this, kSlide);
  slideListener_ = slide_->addListener([this] { layers_->queue_resize(); layers_->queue_draw(); });
  fadeListener_ = fade_->addListener([this] {
    panel_->set_opacity(platform::transformCurve(Curve::kEaseOut, fade_->value()));
    layers_->queue_draw();
  });
  slideStatus_ = slide_->addStatusListener([this](AnimationStatus status) {
    if (status == AnimationStatus::kDismissed && closing_) {
      closing_ = false;
      open_ = false;
      panel_->hide();
    }
  });

  inputs.servers = withoutRepeatedIds(inputs.servers);
  inputs_ = std::move(inputs);
  index_ = ServerSearchIndex(inputs_.servers);

  holdTimer_ = platform::Timer::oneShot(kStartupHold, platform::guard(alive_.token(), [this] { startupHold_ = false; }));
  requestSubscription_ = AppEventBus::instance().subscribeToType<ServerSelectionRequestEvent>(
      platform::guard(alive_.token(), [this](const ServerSelectionRequestEvent& e) { onHeaderRequest(e); }));
  favoritesSubscription_ = AppEventBus::instance().subscribeToType<FavoritesUpdatedEvent>(
      platform::guard(alive_.token(), [this](const FavoritesUpdatedEvent& e) { onFavoritesUpdated(e); }));
  providerListener_ = provider_.addListener(platform::guard(alive_.token(), [this] {
    refreshRowsInPlace();
    rebuildHeader();
  }));

  _loadFavorites();
  platform::addPostFrameCallback(*this, platform::guard(alive_.token(), [this] {
    if (!(favorites_.loaded() && !favorites_.order().empty())) _loadFavorites();
  }));
}

DesktopServerPanel::~DesktopServerPanel() {
  alive_.reset();
  openTimer_.cancel();
  hideTimer_.cancel();
  holdTimer_.cancel();
}

const AppLocalizations& DesktopServerPanel::texts() const {
  if (auto* l = L10nX::maybeL10n(*this)) return *l;
  return AppLocalizations::forLocale("en");
}

double DesktopServerPanel::slideOffset() const {
  return 1.0 - platform::transformCurve(Curve::kEaseOutCubic, slide_->value());
}

void DesktopServerPanel::on_realize() {
  platform::Screen::on_realize();
  // Built once in the window: texts and colours come from the tree above.
  if (!built_) {
    built_ = true;
    buildPanel();
  }
}

namespace {

// How much smaller the home view is drawn under the panel: scaled up again
// with a smooth filter, it is the blur behind the frosted surface.
constexpr int kPanelBlurScale = 10;

// Paints the part of `backdrop` (the home view as just drawn) under the
// panel's rectangle again, blurred, with `alpha`.
void paintFrostedBackdrop(const Cairo::RefPtr<Cairo::Context>& cr, const Cairo::RefPtr<Cairo::Pattern>& backdrop,
                          int x, int y, int w, int h, double alpha) {
  if (w <= 0 || h <= 0 || alpha <= 0) return;
  const int sw = std::max(1, w / kPanelBlurScale), sh = std::max(1, h / kPanelBlurScale);
  auto small = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, sw, sh);
  auto sc = Cairo::Context::create(small);
  sc->scale(static_cast<double>(sw) / w, static_cast<double>(sh) / h);
  sc->translate(-x, -y);
  cairo_pattern_set_filter(backdrop->cobj(), CAIRO_FILTER_GOOD);
  sc->set_source(backdrop);
  sc->paint();

  cr->save();
  cr->rectangle(x, y, w, h);
  cr->clip();
  cr->translate(x, y);
  cr->scale(static_cast<double>(w) / sw, static_cast<double>(h) / sh);
  auto blurred = Cairo::SurfacePattern::create(small);
  blurred->set_filter(Cairo::FILTER_BILINEAR);
  blurred->set_extend(Cairo::EXTEND_PAD);
  cr->set_source(blurred);
  cr->paint_with_alpha(alpha);
  cr->restore();
}

}  // namespace

bool DesktopServerPanel::Layers::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  auto* panel_ = owner_.panel_;
  auto* strip_ = owner_.strip_;
  Gtk::Widget* home = get_child();
  int panelX = 0, panelY = 0;
  const bool frosted = home && panel_->get_visible() && panel_->get_opacity() > 0 &&
                       panel_->translate_coordinates(*this, 0, 0, panelX, panelY);
  if (frosted) {
    // GTK 3 has no backdrop filter: the home view is drawn once into a
    // group, painted as it is, and its part under the panel painted again
    // blurred, so the translucent surface above it reads as frosted glass.
    cr->push_group();
    propagate_draw(*home, cr);
    Cairo::RefPtr<Cairo::Pattern> backdrop = cr->pop_group();
    cr->set_source(backdrop);
    cr->paint();
    paintFrostedBackdrop(cr, backdrop, panelX, panelY, panel_->get_allocated_width(), panel_->get_allocated_height(),
                         panel_->get_opacity());
  } else if (home) {
    propagate_draw(*home, cr);
  }
  if (panel_->get_visible()) {
    // The panel's shadow falls on the home view beside it.
    const double x = get_allocated_width() - kPanelWidth + owner_.slideOffset() * kPanelWidth;
    const double alpha = 0.35 * panel_->get_opacity();
    auto gradient = Cairo::LinearGradient::create(x - 16, 0, x, 0);
    gradient->add_color_stop_rgba(0, 0, 0, 0, 0);
    gradient->add_color_stop_rgba(1, 0, 0, 0, alpha);
    cr->rectangle(x - 16, 0, 16, get_allocated_height());
    cr->set_source(gradient);
    cr->fill();
  }
  propagate_draw(*strip_, cr);
  propagate_draw(*panel_, cr);
  return true;
}

// ---- pointer and timers

void DesktopServerPanel::onStripEnter() {
  overStrip_ = true;
  hideTimer_.cancel();
  if (!(startupHold_ && !open_)) _scheduleOpenPanel();
}

void DesktopServerPanel::onStripLeave() {
  overStrip_ = false;
  openTimer_.cancel();
  _scheduleHidePanel();
}

void DesktopServerPanel::onPanelEnter() {
  overPanel_ = true;
  openTimer_.cancel();
  hideTimer_.cancel();
}

void DesktopServerPanel::onPanelLeave() {
  overPanel_ = false;
  _scheduleHidePanel();
}

void DesktopServerPanel::_scheduleOpenPanel() {
  if (startupHold_ && !open_) return;
  openTimer_.cancel();
  openTimer_ = platform::Timer::oneShot(kOpenDelay, platform::guard(alive_.token(), [this] {
                                          if (overStrip_ || overPanel_) _showPanel();
                                        }));
}

void DesktopServerPanel::_showPanel() {
  openTimer_.cancel();
  if (!open_) {
    // A locked list keeps the panel closed; the hide timer stays as it is.
    if (provider_.serverListDisabled()) return;
    open_ = true;
    closing_ = false;
    expandedKey_.reset();
    refreshList();
    panel_->show();
    slide_->setCurve(Curve::kLinear);
    slide_->forward();
    fade_->forward();
  }
  hideTimer_.cancel();
}

void DesktopServerPanel::_scheduleHidePanel() {
  openTimer_.cancel();
  hideTimer_.cancel();
  hideTimer_ = platform::Timer::oneShot(kHideDelay, platform::guard(alive_.token(), [this] {
                                          if (!overStrip_ && !overPanel_) _hidePanel();
                                        }));
}

void DesktopServerPanel::_hidePanel() {
  if (!open_ || closing_) return;
  closing_ = true;
  slide_->reverse();
  fade_->reverse();
  // Without frames (an unmapped window) the slide never runs: close at once.
  if (!get_mapped()) slide_->setValue(0), fade_->setValue(0), closing_ = false, open_ = false, panel_->hide();
}

void DesktopServerPanel::onHeaderRequest(const ServerSelectionRequestEvent& event) {
  if (event.source != kHeaderSource) return;
  startupHold_ = false;
  holdTimer_.cancel();
  _showPanel();
}

// ---- building

void DesktopServerPanel::buildPanel() {
  const Gtk::Widget& ctx = *this;
  const bool dark = Tokens::isDark(ctx);
  auto* frame = pickerHBox();
  // The frosted surface: the card colour, translucent over the blurred home
  // view the panel paints under it (see on_draw), with a thin left border;
  // the shadow is drawn on the home view beside it.
  frame->pack_start(*hairline(panelBorder()), Gtk::PACK_SHRINK);
  surface_ = Gtk::manage(new DecoratedBox(
      {PremiumServerPicker::pickerSurfaceColorOf(ctx).withOpacity(kSurfaceOpacity), std::nullopt, 0, std::nullopt, 0},
      Gtk::ORIENTATION_VERTICAL, 0));
  frame->pack_start(*surface_, Gtk::PACK_EXPAND_WIDGET);
  panel_->add(*frame);

  headerSlot_ = pickerVBox();
  headerSlot_->set_margin_start(12);
  headerSlot_->set_margin_end(8);
  headerSlot_->set_margin_top(16);
  headerSlot_->set_margin_bottom(8);
  surface_->pack_start(*headerSlot_, Gtk::PACK_SHRINK);
  rebuildHeader();

  searchReveal_ = Gtk::manage(new Gtk::Revealer());
  searchReveal_->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  searchReveal_->set_transition_duration(kSearchReveal.count());
  surface_->pack_start(*searchReveal_, Gtk::PACK_SHRINK);

  scroller_ = Gtk::manage(new Gtk::ScrolledWindow());
  scroller_->set_name(kListName);
  scroller_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_->set_overlay_scrolling(true);
  listBox_ = pickerVBox();
  listBox_->signal_size_allocate().connect([this](Gtk::Allocation&) {
    platform::AliveToken alive = alive_.token();
    Glib::signal_idle().connect_once([this, alive] {
      if (!alive.expired()) countries_->updateMapped();
    });
  });
  listBox_->set_margin_start(8);
  listBox_->set_margin_end(8);
  listBox_->set_margin_bottom(12);
  scroller_->add(*listBox_);
  scroller_->get_vadjustment()->signal_value_changed().connect([this] { onListScrolled(); });
  scroller_->get_vadjustment()->signal_changed().connect([this] { onListScrolled(); });
  surface_->pack_start(*scroller_, Gtk::PACK_EXPAND_WIDGET);

  // Empty states.
  {
    auto* box = pickerVBox(12);
    box->set_name(kNoServersName);
    box->set_valign(Gtk::ALIGN_CENTER);
    box->set_margin_top(80);
    box->pack_start(*Gtk::manage(new KitIcon("cloud_off", Tokens::textTertiary(dark), 40)), Gtk::PACK_SHRINK);
    auto* text = pickerLabel(texts().noServersAvailable(), 13.5, 500, Tokens::textSecondary(dark), false);
    text->set_line_wrap(true);
    text->set_single_line_mode(false);
    text->set_justify(Gtk::JUSTIFY_CENTER);
    text->set_xalign(0.5);
    text->set_max_width_chars(1);
    box->pack_start(*text, Gtk::PACK_SHRINK);
    noServers_ = box;
    listBox_->pack_start(*box, Gtk::PACK_SHRINK);
  }
  {
    noMatch_ = pickerVBox(10);
    noMatch_->set_name(kNoMatchName);
    noMatch_->set_margin_top(80);
    noMatch_->pack_start(*Gtk::manage(new KitIcon("search_off", Tokens::textTertiary(dark), 40)), Gtk::PACK_SHRINK);
    auto* text = pickerLabel(texts().noServersMatchSearch(), 13.5, 500, Tokens::textSecondary(dark), false);
    text->set_xalign(0.5);
    text->set_line_wrap(true);
    text->set_single_line_mode(false);
    text->set_justify(Gtk::JUSTIFY_CENTER);
    text->set_max_width_chars(1);
    noMatch_->pack_start(*text, Gtk::PACK_SHRINK);
    auto* link = pickerLabel(texts().clearSearch(), 13.5, 600, Tokens::kBrandYellow, false);
    auto* linkBox = pickerHBox();
    linkBox->set_border_width(4);
    linkBox->pack_start(*link, Gtk::PACK_SHRINK, 6);
    auto* clear = Gtk::manage(new ClickableWidget(linkBox, platform::guard(alive_.token(), [this] { clearSearch(); })));
    clear->set_name(kClearSearchName);
    clear->set_halign(Gtk::ALIGN_CENTER);
    clearSearch_ = clear;
    noMatch_->pack_start(*clear, Gtk::PACK_SHRINK);
    listBox_->pack_start(*noMatch_, Gtk::PACK_SHRINK);
  }

  favSection_ = pickerVBox();
  favSection_->set_name(kFavoritesName);
  favSection_->pack_start(*PremiumServerPicker::serverPickerSectionLabel(ctx, texts().favorites()), Gtk::PACK_SHRINK);
  favList_ = Gtk::manage(new platform::ReorderableList());
  favList_->setOnReorder(platform::guard(alive_.token(), [this](int from, int to) {
    // The list reports the row's final place; the reorder step takes the
    // insertion index before removal, as a drop below the row gives it.
    _onFavoriteReorder(from, to > from ? to + 1 : to);
  }));
  favSection_->pack_start(*favList_, Gtk::PACK_SHRINK);
  auto* divider = hairline(panelBorder());
  divider->set_margin_top(10);
  divider->set_margin_bottom(6);
  divider->set_margin_start(8);
  divider->set_margin_end(8);
  favSection_->pack_start(*divider, Gtk::PACK_SHRINK);
  listBox_->pack_start(*favSection_, Gtk::PACK_SHRINK);

  allLabel_ = PremiumServerPicker::serverPickerSectionLabel(ctx, texts().allServers());
  listBox_->pack_start(*allLabel_, Gtk::PACK_SHRINK);
  countries_ = Gtk::manage(new PickerCountryColumn(6, [this] {
    // Half a page above the view and one below it.
    auto adj = scroller_->get_vadjustment();
    const double base = listBox_->get_allocation().get_y();
    return std::pair(base + adj->get_value() - adj->get_page_size() / 2,
                     base + adj->get_value() + 1.5 * adj->get_page_size());
  }));
  listBox_->pack_start(*countries_, Gtk::PACK_SHRINK);

  auto* footer = pickerHBox(8);
  footer->set_name(kFooterName);
  footer->set_margin_start(16);
  footer->set_margin_end(16);
  footer->set_margin_top(8);
  footer->set_margin_bottom(12);
  footer->pack_start(*Gtk::manage(new KitIcon("info", Tokens::textTertiary(dark), 16)), Gtk::PACK_SHRINK);
  auto* hint = pickerLabel(texts().hoverRightEdge(), 11.5, 500, Tokens::textTertiary(dark), false);
  hint->set_line_wrap(true);
  hint->set_single_line_mode(false);
  hint->set_max_width_chars(1);  // wraps at the panel's width instead of widening it
  footer->pack_start(*hint, Gtk::PACK_EXPAND_WIDGET);
  surface_->pack_end(*footer, Gtk::PACK_SHRINK);

  frame->show_all();
  refreshList();
}

void DesktopServerPanel::rebuildHeader() {
  if (!built_) return;
  const std::size_t count = ServerPickerController::countAvailableServers(inputs_.servers);
  const auto badge = _activeServerBadgeInfo();
  const std::string signature = std::to_string(count) + "|" + (badge ? badge->label : "-") + "|" + std::string(texts().localeName());
  if (signature == headerSignature_) return;
  headerSignature_ = signature;
  for (auto* child : headerSlot_->get_children()) delete child;
  const Gtk::Widget& ctx = *this;
  auto* globe = Gtk::manage(new DecoratedBox(
      {PremiumServerPicker::pickerCardColorOf(ctx), PremiumServerPicker::pickerBorderColorOf(ctx), 1, std::nullopt, 10}));
  globe->set_size_request(30, 30);
  globe->set_center_widget(*Gtk::manage(new KitIcon("public", Tokens::kBrandYellow, 18)));
  globe->set_valign(Gtk::ALIGN_CENTER);
  ServerPickerHeaderFields fields;
  fields.title = texts().serverLocations();
  fields.titleStyle.size = 14;
  fields.titleStyle.weight = 700;
  fields.titleStyle.color = PremiumServerPicker::pickerTitleColorOf(ctx);
  fields.leading = globe;
  fields.leadingGap = 8;
  fields.actionsLeadingGap = 6;
  fields.availableCount = count;
  fields.activeServer = badge;
  fields.activeServerGap = 6;
  auto* toggle = PremiumServerPicker::serverPickerIconButton(ctx, "search",
                                                            platform::guard(alive_.token(), [this] { toggleSearch(); }),
                                                            texts().searchServers());
  toggle->set_name(kSearchToggleName);
  fields.actions = {toggle};
  auto* header = Gtk::manage(new ServerPickerHeader(ctx, std::move(fields)));
  headerSlot_->pack_start(*header, Gtk::PACK_SHRINK);
  headerSlot_->show_all();
}

std::optional<ActiveServerBadgeInfo> DesktopServerPanel::_activeServerBadgeInfo() const {
  std::optional<std::string> id;
  if (inputs_.selectedServer) id = inputs_.selectedServer->id;
  const bool session = inputs_.connected || ServerPickerController::isVpnSessionActive(inputs_.vpnState);
  return ServerPickerController::resolveActiveServerBadge(id, inputs_.servers, session);
}

void DesktopServerPanel::setInputs(DesktopServerPanelInputs inputs) {
  inputs.servers = withoutRepeatedIds(inputs.servers);
  const bool newList = inputs.servers.size() != inputs_.servers.size() ||
                       !std::equal(inputs.servers.begin(), inputs.servers.end(), inputs_.servers.begin());
  inputs_ = std::move(inputs);
  if (newList) {
    index_ = ServerSearchIndex(inputs_.servers);
    if (!favorites_.loaded() || favorites_.order().empty()) _loadFavorites();
  }
  rebuildHeader();
  if (newList) refreshList();
  else refreshRowsInPlace();
}

// ---- search

void DesktopServerPanel::toggleSearch() {
  if (!built_) return;
  searchShown_ = !searchShown_;
  if (searchShown_ && !search_) {
    search_ = PremiumServerPicker::searchField(*this, query_, texts().searchServersHint(),
                                               platform::guard(alive_.token(), [this](const std::string& text) {
                                                 setQuery(text);
                                               }));
    search_->set_margin_start(12);
    search_->set_margin_end(12);
    search_->set_margin_bottom(8);
    searchReveal_->add(*search_);
    search_->show_all();
  }
  searchReveal_->set_reveal_child(searchShown_);
  if (searchShown_) {
    platform::addPostFrameCallback(*this, platform::guard(alive_.token(), [this] {
      if (search_ && searchShown_) search_->entry().grab_focus();
    }));
  }
}

void DesktopServerPanel::setQuery(const std::string& query) {
  if (query == query_) return;
  query_ = query;
  refreshList();
}

void DesktopServerPanel::clearSearch() {
  if (search_) search_->entry().set_text("");
  setQuery("");
}

// ---- list

void DesktopServerPanel::refreshList() {
  if (!built_) return;
  // A tap, a favourite or a reopening keeps the search: its result and
  // grouping over thousands of servers are worked out once per search.
  const auto shown = index_.search(query_);
  const bool none = inputs_.servers.empty();
  const bool noMatch = !none && shown->rows.empty();
  noServers_->set_visible(none);
  noMatch_->set_visible(noMatch);
  clearSearch_->set_visible(noMatch && !query_.empty());
  allLabel_->set_visible(!none && !noMatch);
  countries_->set_visible(!none && !noMatch);
  refreshFavorites(shown->byId);
  refreshCountries(*index_.searchGroups(query_));
}

void DesktopServerPanel::fillRow(ServerPickerListRow& row, const VpnServerRow& s, std::optional<int> margin) {
  const AppLocalizations& l = texts();
  const bool selected = inputs_.selectedServer && inputs_.selectedServer->id == s->id;
  const bool connectedHere = inputs_.connected && selected;
  const bool paused = inputs_.vpnState == VpnStage::paused;
  std::optional<std::string> target = provider_.switchingTargetId();
  if (!target) target = provider_.pendingSwitchTargetServerId();
  const bool switchingHere = target && *target == s->id;
  const bool connectingHere = target ? switchingHere : (inputs_.connecting && selected);
  ServerPickerListRowFields f;
  f.display = ServerPickerController::listRowDisplay(l, s->isActive, connectedHere, connectingHere, !s->isActive,
                                                     paused, switchingHere, s->id);
  const bool disabled = provider_.serverListDisabled() || !s->isActive ||
                        (inputs_.connecting && !stateAllowsConnectingLock(inputs_.vpnState));
  const std::string country = text::trim(s->country).empty() ? l.unknownCountry() : s->country;
  f.placeName = CountryUtils::getServerDisplayLabel(s->city, country);
  f.looksDisabled = disabled;
  f.enabled = !disabled;
  f.flagEmoji = s->flag;
  f.flagUrl = s->effectiveFlagUrl();
  f.favorite = favorites_.contains(s->id);
  f.margin = margin;
  const auto& current = row.fields();
  const bool same = current.placeName == f.placeName && current.looksDisabled == f.looksDisabled &&
                    current.display == f.display && current.flagEmoji == f.flagEmoji && current.flagUrl == f.flagUrl &&
                    current.favorite == f.favorite && current.margin == f.margin && current.enabled == f.enabled &&
                    current.onTap;
  if (same) return;
  platform::AliveToken alive = alive_.token();
  f.onFavorite = platform::guard(alive, [this, s] { _toggleFavorite(s); });
  f.onTap = platform::guard(alive, [this, s] {
    if (inputs_.onServerSelected) inputs_.onServerSelected(s);
  });
  row.update(std::move(f));
}

ServerPickerListRow* DesktopServerPanel::makeRow(const VpnServerRow& server, std::optional<int> margin) {
  auto* row = ServerPickerTile::listRow(*this, {});
  fillRow(*row, server, margin);
  row->show();
  return row;
}

void DesktopServerPanel::refreshFavorites(const std::unordered_map<std::string, VpnServerRow>& byId) {
  std::vector<std::string> shown;
  for (const auto& id : favorites_.order())
    if (byId.count(id)) shown.push_back(id);
  bool same = shown.size() == favItems_.size() && !favList_->isDragging();
  for (std::size_t i = 0; same && i < shown.size(); ++i) same = favItems_[i]->id == shown[i];
  if (same) {
    for (auto& item : favItems_) fillRow(*item->row, byId.at(item->id), std::nullopt);
  } else if (!favList_->isDragging()) {
    favItems_.clear();
    favList_->clearRows();
    const Color grip = Tokens::textTertiary(*this);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      auto item = std::make_unique<FavItem>();
      item->id = shown[i];
      item->row = makeRow(byId.at(shown[i]), 0);
      // A hold on the row drags it, never taps it.
      item->row->setOnLongPress([] {});
      auto* line = pickerHBox();
      line->pack_start(*item->row, Gtk::PACK_EXPAND_WIDGET);
      auto* strip = Gtk::manage(new KitIcon("drag_indicator", grip, 18));
      strip->set_margin_end(2);
      line->pack_start(*strip, Gtk::PACK_SHRINK);
      line->set_margin_top(2);
      line->set_margin_bottom(2);
      item->handle = Gtk::manage(
          new HapticReorderableDelayedDragStartListener(static_cast<int>(i), line, "fav_" + shown[i]));
      // The row takes its own presses; the handle must see them too.
      auto* handle = item->handle;
      auto forward = [handle](GdkEventButton* e) {
        auto* ev = reinterpret_cast<GdkEvent*>(e);
        gtk_widget_event(GTK_WIDGET(handle->gobj()), ev);
        if (auto* inner = handle->get_child()) gtk_widget_event(GTK_WIDGET(inner->gobj()), ev);
        return false;
      };
      item->row->signal_button_press_event().connect(forward, false);
      item->row->signal_button_release_event().connect(forward, false);
      favList_->appendRow(item->handle);
      favItems_.push_back(std::move(item));
    }
  }
  favSection_->set_visible(!shown.empty() && countries_->get_visible());
}

void DesktopServerPanel::refreshCountries(const std::vector<VpnServerCountryGroup>& groups) {
  PickerBuildBudget budget(itemsPerFrame, kPanelBuildBudgetUs, g_get_monotonic_time(), false);
  bool pending = false;
  shownExpandedKey_ = ServerPickerController::resolveExpandedCountryKey(expandedKey_, groups, query_);
  std::vector<std::string> order;
  order.reserve(groups.size());
  std::set<std::string> keep;
  for (const auto& group : groups) {
    order.push_back(group.key);
    keep.insert(group.key);
    const bool section = group.servers.size() > 1;
    auto it = items_.find(group.key);
    // A closed panel builds its countries hidden; an open one shows them,
    // and either is a country's share of the frame.
    const bool work = it == items_.end() || (open_ && !it->second->widget->get_visible());
    if (work && !budget.take()) {
      pending = true;  // built or shown in a later frame
      order.pop_back();
      continue;
    }
    if (it != items_.end() && it->second->section != section) {
        delete it->second->widget;
      items_.erase(it);
      it = items_.end();
    }
    if (it == items_.end()) {
      auto item = std::make_unique<CountryItem>();
      item->key = group.key;
      item->section = section;
      if (!section) {
        item->row = makeRow(group.servers.front(), std::nullopt);
        item->widget = item->row;
      } else {
        const Gtk::Widget& ctx = *this;
        item->box = Gtk::manage(new DecoratedBox(
            {PremiumServerPicker::pickerCardColorOf(ctx), PremiumServerPicker::pickerBorderColorOf(ctx), 1,
             std::nullopt, 16},
            Gtk::ORIENTATION_VERTICAL, 0));
        item->box->set_name(kSectionName);
        item->box->set_margin_start(4);
        item->box->set_margin_end(4);
        const std::string key = group.key;
        item->header = Gtk::manage(new CountryGroupHeader(
            ctx, group.country, false, platform::guard(alive_.token(), [this, key] { tapGroup(key); }),
            group.servers.size(), group.primary()));
        item->box->pack_start(*item->header, Gtk::PACK_SHRINK);
        item->box->show_all();
        ensureSectionBody(*item);
        sectionKeys_.keyFor(group.key)->attach(*item->box);
        item->widget = item->box;
      }
      CountryItem* raw = item.get();
      countries_->append(*item->widget, [raw] {
        // An opened or opening country stays mapped: an unmapped revealer
        // stops its animation where it is and never finishes it.
        return raw->section &&
               (raw->expanded || (raw->reveal && raw->reveal->get_reveal_child() != raw->reveal->get_child_revealed()));
      });
      // Built ahead of the panel's opening, a country stays hidden: a hidden
      // widget costs no style work, measuring or windows until it shows.
      item->widget->set_visible(open_);
      it = items_.emplace(group.key, std::move(item)).first;
    }
    CountryItem& item = *it->second;
    if (open_ && !item.widget->get_visible()) item.widget->show();
    countries_->setListed(*item.widget, true);
    if (!section) {
      item.servers = group.servers;
      fillRow(*item.row, group.servers.front(), std::nullopt);
    }
    else updateSection(item, group, shownExpandedKey_ && *shownExpandedKey_ == group.key);
  }
  // Countries the search leaves out are hidden, not destroyed: clearing the
  // search shows them again without building them anew.
  for (auto& [key, item] : items_) {
    if (keep.count(key)) continue;
    countries_->setListed(*item->widget, false);
    if (item->section && item->expanded) {
      item->expanded = false;
      item->header->setExpanded(false);
      if (item->reveal) item->reveal->set_reveal_child(false);
      dropSectionRows(*item);
    }
  }
  if (order != itemOrder_) {
    std::vector<Gtk::Widget*> widgets;
    widgets.reserve(order.size());
    for (const auto& key : order) widgets.push_back(items_.at(key)->widget);
    countries_->setOrder(widgets);
    itemOrder_ = std::move(order);
  }
  if (pending) {
    // The rest follow in the next frames, from the frame clock's tick.
    countriesPending_ = true;
    // Grouped once: the following frames only build.
    if (&groups != &pendingGroups_) pendingGroups_ = groups;
    if (countries_->get_mapped()) {
      if (!countriesTick_.active()) {
        countriesTick_ = platform::TickCallback(*countries_, [this](std::int64_t) {
          if (!countriesPending_) return false;
          // The next countries are built once this frame is painted, in a
          // round of the loop of their own: a frame only lays out and paints
          // the ones built before it.
          Glib::signal_idle().connect_once(
              [this, alive = alive_.token()] {
                if (alive.expired() || !countriesPending_) return;
                countriesPending_ = false;
                refreshCountries(pendingGroups_);
              },
              Glib::PRIORITY_HIGH_IDLE);
          return false;
        });
      }
    } else if (!idleBuildQueued_) {
      // A closed panel has no frames: it builds in idle moments, so that
      // opening it finds the countries ready.
      idleBuildQueued_ = true;
      platform::AliveToken alive = alive_.token();
      Glib::signal_idle().connect(
          [this, alive] {
            if (alive.expired()) return false;
            idleBuildQueued_ = false;
            if (!countriesPending_ || countriesTick_.active()) return false;
            countriesPending_ = false;
            refreshCountries(pendingGroups_);
            // With the countries ready, the row height is measured too, so
            // the first expansion does not measure it.
            if (!countriesPending_) {
              rowHeight();
              preloadHeaderText(0);
            }
            return false;
          },
          Glib::PRIORITY_LOW);
    }
  } else {
    countriesPending_ = false;
    pendingGroups_.clear();  // nothing reads the groups after this
  }
}

void DesktopServerPanel::setCountriesPerFrame(int count) { itemsPerFrame = count > 0 ? count : kItemsPerFrame; }

void DesktopServerPanel::updateSection(CountryItem& item, const VpnServerCountryGroup& group, bool expanded) {
  item.header->setCount(group.servers.size());
  item.servers = group.servers;
  const std::string selectedId = inputs_.selectedServer ? inputs_.selectedServer->id : std::string();
  const bool holds = !selectedId.empty() && std::any_of(group.servers.begin(), group.servers.end(),
                                                        [&](const VpnServerRow& r) { return r->id == selectedId; });
  const Gtk::Widget& ctx = *this;
  const PickerDecoration plain{PremiumServerPicker::pickerCardColorOf(ctx), PremiumServerPicker::pickerBorderColorOf(ctx),
                               1, std::nullopt, 16};
  const PickerDecoration green{PremiumServerPicker::pickerCardSelectedOf(ctx), PremiumServerPicker::kConnectedGreen, 1.5,
                               PremiumServerPicker::kConnectedGreen.withOpacity(0.3), 16};
  if (holds != item.holdsSelected || !item.outline) {
    if (!item.outline) {
      item.outline = std::make_unique<AnimationController>(*item.box, kOutlineChange);
      item.outline->setValue(holds ? 1 : 0);
      CountryItem* raw = &item;
      item.outlineListener = item.outline->addListener([raw, plain, green] {
        const double t = raw->outline->value();
        raw->box->setDecoration({plain.fill.lerp(green.fill, t), plain.border->lerp(*green.border, t),
                                 1 + 0.5 * t, t > 0 ? std::optional(green.glow->withOpacity(0.3 * t)) : std::nullopt,
                                 16});
      });
      item.box->setDecoration(holds ? green : plain);
    } else if (item.box->get_mapped()) {
      item.outline->animateTo(holds ? 1 : 0);
    } else {
      item.outline->setValue(holds ? 1 : 0);
    }
    item.holdsSelected = holds;
  }
  item.header->setExpanded(expanded);
  if (expanded != item.expanded) {
    item.expanded = expanded;
    // The window system takes windows of at most 32,767 px: a revealer
    // animating a taller body never finishes, so a long country opens at once.
    const bool animate = static_cast<double>(item.servers.size()) * rowHeight() < kPanelAnimatedBodyLimit;
    if (expanded) ensureSectionBody(item);
    if (item.reveal) {
      item.reveal->set_transition_duration(animate ? kSectionReveal.count() : 0);
      item.reveal->set_reveal_child(expanded);
      if (!item.reveal->get_mapped() && !expanded) dropSectionRows(item);
    }
  }
  if (!expanded) return;
  layoutSection(item, true);
}

void DesktopServerPanel::ensureSectionBody(CountryItem& item) {
  // A collapsed country is its header alone; the body and its revealer (two
  // windows of the window system) come with the first expansion.
  if (item.reveal) return;
  item.reveal = Gtk::manage(new Gtk::Revealer());
  item.reveal->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  item.reveal->set_transition_duration(kSectionReveal.count());
  auto* inner = pickerVBox();
  inner->pack_start(*hairline(panelBorder()), Gtk::PACK_SHRINK);
  auto* tint = Gtk::manage(new DecoratedBox({platform::kWhite.withOpacity(0.04), std::nullopt, 0, std::nullopt, 0},
                                            Gtk::ORIENTATION_VERTICAL, 0));
  item.body = Gtk::manage(new PickerSectionRows());
  item.body->set_margin_top(4);
  item.body->set_margin_bottom(6);
  CountryItem* owner = &item;
  tint->pack_start(*item.body, Gtk::PACK_SHRINK);
  inner->pack_start(*tint, Gtk::PACK_SHRINK);
  item.reveal->add(*inner);
  item.box->pack_start(*item.reveal, Gtk::PACK_SHRINK);
  item.reveal->property_child_revealed().signal_changed().connect([this, owner] {
    if (!owner->reveal->get_child_revealed() && !owner->expanded) dropSectionRows(*owner);
  });
  item.reveal->show_all();
}

void DesktopServerPanel::preloadHeaderText(std::size_t from) {
  // The first measuring of a text loads its fonts and glyphs: several
  // milliseconds for the countries' names, about one for each flag, whose
  // glyph is a picture to decode. A closed panel lays out a header naming
  // a few countries with their flags in each idle moment, so opening finds
  // them loaded.
  if (open_) return;
  if (from == 0) {
    // The panel's own texts too: measuring works out their styles and
    // loads their fonts while the panel is hidden.
    if (Gtk::Widget* frame = panel_->get_child()) {
      int minimum = 0, natural = 0;
      frame->get_preferred_width(minimum, natural);
      frame->get_preferred_height_for_width(kPanelWidth, minimum, natural);
    }
  }
  if (from >= itemOrder_.size()) return;
  std::string names, flags;
  std::optional<VpnServer> probeServer;
  std::size_t next = from;
  for (int taken = 0; next < itemOrder_.size() && taken < kPreloadPerIdle; ++next) {
    auto it = items_.find(itemOrder_[next]);
    if (it == items_.end() || !it->second->section || it->second->servers.empty()) continue;
    const VpnServer& server = *it->second->servers.front();
    if (!probeServer) probeServer = server;
    names += server.country + " ";
    flags += server.flag;
    ++taken;
  }
  if (probeServer) {
    probeServer->flag = flags;
    probeServer->flagUrl = "";
    auto* probe = PremiumServerPicker::countryGroupHeader(*this, names, false, nullptr, 1234567890, *probeServer);
    probe->show();
    int minimum = 0, natural = 0, height = 0, unused = 0;
    probe->get_preferred_width(minimum, natural);
    probe->get_preferred_height_for_width(natural, height, unused);
    // The flag's glyphs are measured when the header is laid out.
    Gtk::Allocation area(0, 0, natural, height);
    probe->size_allocate(area);
    delete probe;
  }
  if (next >= itemOrder_.size()) return;
  platform::AliveToken alive = alive_.token();
  Glib::signal_idle().connect_once(
      [this, alive, next] {
        if (!alive.expired()) preloadHeaderText(next);
      },
      Glib::PRIORITY_LOW);
}

int DesktopServerPanel::rowHeight() {
  if (rowHeight_ > 0) return rowHeight_;
  // Every row has the same height: measure one.
  auto* probe = ServerPickerTile::listRow(*this, {});
  ServerPickerListRowFields f;
  f.placeName = "Xy";
  f.display.label = "Xy";
  f.flagEmoji = "\xF0\x9F\x8C\x8D";
  probe->update(std::move(f));
  probe->show();  // a hidden widget asks for no room
  int minimum = 0, natural = 0;
  probe->get_preferred_height(minimum, natural);
  rowHeight_ = std::max(natural, 1);
  delete probe;
  return rowHeight_;
}

void DesktopServerPanel::layoutSection(CountryItem& item, bool refill) {
  if (!item.expanded || !item.body) return;
  const int h = rowHeight();
  const int count = static_cast<int>(item.servers.size());
  item.body->set_size_request(-1, count * h);
  item.body->setRowHeight(h);
  // The part of the section inside the viewport, with a few rows around it.
  auto adj = scroller_->get_vadjustment();
  int first = 0, last = std::min(count, kRowsFirstBatch);
  int bodyY = 0, x = 0;
  // A body never laid out has no place yet (GTK's 1 x 1 at -1, -1): its rows
  // would be counted from a made-up one.
  if (item.body->get_mapped() && item.body->get_allocated_width() > 1 &&
      item.body->translate_coordinates(*listBox_, 0, 0, x, bodyY)) {
    const PickerVisibleRange range = pickerVisibleRange(adj->get_value() - bodyY, adj->get_page_size(), h, count,
                                                        kRowsAroundView);
    first = range.first;
    last = range.last;
  }
  // Rows whose server left the range become spare. They stay shown until
  // the end: a row handed another server moves without being hidden and
  // shown again, which would restyle every row beside it.
  std::unordered_map<std::string, int> wanted;
  for (int i = first; i < last; ++i) wanted.emplace(item.servers[i]->id, i);
  for (auto it = item.rows.begin(); it != item.rows.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    item.spare.push_back(it->second);
    it = item.rows.erase(it);
  }
  // Freed rows sit last, so they are handed out first.
  int made = 0;
  bool more = false;
  for (int i = first; i < last; ++i) {
    const VpnServerRow& server = item.servers[i];
    auto it = item.rows.find(server->id);
    ServerPickerListRow* row = nullptr;
    if (it != item.rows.end()) {
      row = it->second;
      if (refill) fillRow(*row, server, std::nullopt);
    } else {
      if (!item.spare.empty()) {
        row = item.spare.back();
        item.spare.pop_back();
        fillRow(*row, server, std::nullopt);
      } else if (made >= kNewRowsPerFrame) {
        more = true;  // made in the next frame
        continue;
      } else {
        ++made;
        row = makeRow(server, std::nullopt);
        item.body->put(*row, i * h);
      }
      item.rows.emplace(server->id, row);
    }
    item.body->move(*row, i * h);
    if (!row->get_visible()) row->show();
  }
  for (auto* row : item.spare)
    if (row->get_visible()) row->hide();
  if (more && !item.rowsTick.active()) {
    const std::string key = item.key;
    item.rowsTick = platform::TickCallback(*item.body, [this, key](std::int64_t) {
      auto f = items_.find(key);
      if (f == items_.end()) return false;
      // Returns before the next call may replace this callback.
      Glib::signal_idle().connect_once(
          [this, key, alive = alive_.token()] {
            if (alive.expired()) return;
            if (auto g = items_.find(key); g != items_.end()) layoutSection(*g->second, false);
          },
          Glib::PRIORITY_HIGH_IDLE);
      return false;
    });
  }
}

void DesktopServerPanel::onListScrolled() {
  for (auto& [key, item] : items_)
    if (item->expanded) layoutSection(*item, false);
  countries_->updateMapped();
}

bool DesktopServerPanel::listed(const CountryItem& item) const {
  return item.widget->get_visible() && countries_->isListed(*item.widget);
}

void DesktopServerPanel::dropSectionRows(CountryItem& item) {
  // A view's worth of rows is kept hidden for the next opening: destroying
  // them costs more than the frame that closes or reopens the panel has.
  for (auto& [id, row] : item.rows) item.spare.push_back(row);
  item.rows.clear();
  for (auto* row : item.spare)
    if (row->get_visible()) row->hide();
  while (item.spare.size() > kPanelSpareRows) {
    delete item.spare.back();
    item.spare.pop_back();
  }
  if (item.body) item.body->set_size_request(-1, 0);
}

void DesktopServerPanel::refreshRowsInPlace() {
  // Rows are compared field by field, so only the ones whose look changed are touched.
  refreshList();
}

void DesktopServerPanel::tapGroup(const std::string& groupKey) {
  // While a search shows one country opened, the search keeps it open
  // whatever the tap made of the key.
  expandedKey_ = ServerPickerController::toggleExpandedCountryKey(expandedKey_, groupKey);
  refreshList();
  if (expandedKey_ && *expandedKey_ == groupKey) {
    platform::AliveToken alive = alive_.token();
    sectionKeys_.reveal(groupKey, [alive, this] { return !alive.expired() && open_; });
  }
}

Gtk::Widget* DesktopServerPanel::countryItem(const std::string& groupKey) const {
  auto it = items_.find(groupKey);
  return it == items_.end() || !listed(*it->second) ? nullptr : it->second->widget;
}

std::size_t DesktopServerPanel::builtRows(const std::string& groupKey) const {
  auto it = items_.find(groupKey);
  return it == items_.end() ? 0 : it->second->rows.size();
}

bool DesktopServerPanel::sectionHoldsSelected(const std::string& groupKey) const {
  auto it = items_.find(groupKey);
  return it != items_.end() && it->second->holdsSelected;
}

std::vector<ServerPickerListRow*> DesktopServerPanel::rowsFor(const std::string& serverId) const {
  std::vector<ServerPickerListRow*> out;
  for (const auto& fav : favItems_)
    if (fav->id == serverId) out.push_back(fav->row);
  for (const auto& [key, item] : items_) {
    if (!listed(*item)) continue;
    if (!item->section) {
      if (!item->servers.empty() && item->servers.front()->id == serverId) out.push_back(item->row);
    } else if (auto it = item->rows.find(serverId); it != item->rows.end()) {
      out.push_back(it->second);
    }
  }
  return out;
}

// ---- favourites

void DesktopServerPanel::applyFavorites(std::vector<std::string> ids) {
  favorites_.assign(std::move(ids), true);
  refreshList();
}

void DesktopServerPanel::_loadFavorites() { platform::spawn(loadFavoritesTask(this, alive_.token())); }

platform::Task<void> DesktopServerPanel::loadFavoritesTask(DesktopServerPanel* self, platform::AliveToken alive) {
  auto task = readStoredFavorites();
  StoredFavorites stored = co_await std::move(task);
  if (!stored.answered || alive.expired()) co_return;
  // A refusal shows no favourites.
  self->applyFavorites(std::move(stored.ids));
}

void DesktopServerPanel::_toggleFavorite(const VpnServerRow& server) {
  platform::spawn(toggleFavoriteTask(this, alive_.token(), server->id));
}

platform::Task<void> DesktopServerPanel::toggleFavoriteTask(DesktopServerPanel* self, platform::AliveToken alive,
                                                            std::string id) {
  const bool wasFavorite = self->favorites_.contains(id);
  auto store = storeFavoriteChange(id, !wasFavorite);
  const bool ok = co_await std::move(store);
  if (alive.expired() || !ok) co_return;  // a failed store keeps its list as the truth
  self->favorites_.applyChange(id, !wasFavorite);
  self->refreshList();
  self->showNotice(!wasFavorite);
}

void DesktopServerPanel::showNotice(bool added) {
  auto* overlay = platform::Overlay::maybeOf(*this);
  if (!overlay) return;
  const Gtk::Widget& ctx = *this;
  auto* content = pickerHBox(10);
  content->pack_start(*Gtk::manage(new KitIcon(added ? "star" : "star_border", Tokens::kBrandYellow, 18)),
                      Gtk::PACK_SHRINK);
  content->pack_start(*pickerLabel(added ? texts().addedToFavorites() : texts().removedFromFavorites(), 13.5, 600,
                                   Tokens::textPrimary(ctx)),
                      Gtk::PACK_EXPAND_WIDGET);
  content->show_all();
  platform::SnackBarOptions options;
  options.message = added ? texts().addedToFavorites() : texts().removedFromFavorites();
  options.duration = kNoticeDuration;
  options.content = content;
  overlay->showSnackBar(std::move(options));
}

void DesktopServerPanel::onFavoritesUpdated(const FavoritesUpdatedEvent& event) {
  if (favorites_.holds(event.favoriteServerIds)) return;
  applyFavorites(event.favoriteServerIds);
}

void DesktopServerPanel::_onFavoriteReorder(int oldIndex, int newIndex) {
  std::vector<std::string> shown;
  for (const auto& item : favItems_) shown.push_back(item->id);
  std::optional<std::vector<std::string>> stored = favorites_.reordered(shown, oldIndex, newIndex);
  if (!stored) return;
  favorites_.assign(*stored, false);
  platform::spawn(saveFavoriteOrder(std::move(*stored)));
  // The list already shows the move; the rows get their new indices once
  // the drag's own event handling is over.
  if (!rebuildQueued_) {
    rebuildQueued_ = true;
    platform::AliveToken alive = alive_.token();
    Glib::signal_idle().connect_once([this, alive] {
      if (alive.expired()) return;
      rebuildQueued_ = false;
      favItems_.clear();
      favList_->clearRows();
      refreshList();
    });
  }
}

}  // namespace nelvo
