/*
 * Draws and assembles the shared visual parts of the screens: flag discs, signal bars, pills,
 * header buttons, labels and speed tiles. Builders return managed widgets, so the container that
 * receives one owns it. Flag discs share process-wide caches of the decoded gloss and of
 * ready-drawn layers, and paint in place when a layer would not fit the pixel grid. Server load in
 * text or numbers is reduced to a level for the bars. Speed tiles are built once and then updated
 * through `setSpeedTileValues()`; each figure keeps a fixed size request, so a new value is laid
 * out and redrawn without a new layout of the tile.
 */
#include "ui/components/premium_layout.h"

#include <gdkmm/general.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include <glibmm/main.h>
#include <glibmm/markup.h>

#include "core/constants/app_constants.h"
#include "core/models/server.h"
#include "core/models/vpn_server.h"
#include "core/themes/premium_ui_tokens.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/css.h"
#include "platform/ui/haptics.h"
#include "platform/ui/images.h"
#include "platform/ui/painting.h"
#include "ui/components/flag_widget.h"
#include "ui/widgets/nelvo_logo.h"
#include "ui/components/kit_icon.h"
#include "core/utils/text_utils.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "ui/server_picker/server_picker_tile.h"

namespace nelvo {

using Tokens = PremiumUiTokens;

namespace {


// Load turned into strength, so less load gives more bars. Upper bounds are inclusive: 25 gives 4,
// 25.1 gives 3, 75 gives 2 and 75.1 gives 1. The result is never 0, even at full load.
int levelForPercentage(double p) {
  if (p <= 25) return 4;
  if (p <= 50) return 3;
  if (p <= 75) return 2;
  return 1;
}

}  // namespace

SignalBars::SignalBars(int level, double height, double barWidth)
    : level_(std::clamp(level, 0, 4)), height_(height), barWidth_(barWidth) {
  set_has_window(false);  // drawn on its parent's window; it takes no input
  // Rounded up so that fractional bar widths or heights are not cut off at the edge.
  set_size_request(static_cast<int>(std::ceil(4 * barWidth + 3 * kGap)), static_cast<int>(std::ceil(height)));
  set_valign(Gtk::ALIGN_CENTER);
  show();
}

void SignalBars::setLevel(int level) {
  // Clamped before the comparison, so 7 on a widget already at 4 is no change and causes no
  // redraw. The size does not depend on the level, so a redraw is enough.
  level = std::clamp(level, 0, 4);
  if (level == level_) return;
  level_ = level;
  queue_draw();
}

bool SignalBars::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The bars share a baseline that centres the full height in the allocation: with 20 px allocated
  // and a height of 12, the baseline is at 16 and the tallest possible bar starts at 4.
  const double bottom = (get_allocated_height() + height_) / 2;
  const double width = 4 * barWidth_ + 3 * kGap;
  const double start = (get_allocated_width() - width) / 2;
  for (int i = 0; i < 4; ++i) {
    const double h = barHeight(height_, i);
    // The bars rise left to right in every language: the strength scale is
    // a picture, not text, and is never mirrored.
    const double x = start + i * (barWidth_ + kGap);
    // Level 3 fills bars 0 to 2 and leaves the last one faint; level 0 leaves all four faint, so
    // the scale keeps its outline.
    platform::setSourceColor(cr, i < level_ ? Tokens::kSuccessGreen : Tokens::kSuccessGreen.withOpacity(0.22));
    // The radius is held to half the bar's width, so bars narrower than 2 px do not get corners
    // that overlap.
    platform::roundedRectPath(cr, x, bottom - h, barWidth_, h, std::min(barWidth_ / 2, 1.0));
    cr->fill();
  }
  return true;
}

HeaderActionButton::HeaderActionButton(Gtk::Widget* content, std::function<void()> onTap,
                                       std::function<void()> onLongPress)
    : ClickableWidget(content, std::move(onTap), true) {
  set_size_request(kSize, kSize);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  setOnLongPress(std::move(onLongPress));
  setPressFeedback(PressFeedback::kRipple, kCornerRadius);
}

// The desktop's own long-press time. The initial 500 stands when there are no default settings,
// and it also replaces a zero or negative setting.
int HeaderActionButton::longPressMs() {
  int ms = 500;
  if (auto* settings = gtk_settings_get_default()) g_object_get(settings, "gtk-long-press-time", &ms, nullptr);
  return ms > 0 ? ms : 500;
}

namespace {

constexpr Color kDiscBacking{0xFF0B1220u};
constexpr Color kDiscRim{0x59FFFFFFu};

// The gloss picture, decoded once per file and kept as a surface ready to
// paint; null when the picture cannot be loaded.
Cairo::RefPtr<Cairo::ImageSurface> glossSurface() {
  // Keyed by the resolved path, so an asset that resolves to another file gets its own entry. The
  // map has no lock, so calls must stay on one thread.
  static std::map<std::string, Cairo::RefPtr<Cairo::ImageSurface>> decoded;
  const std::string path = platform::AssetImages::resolve(FlagDisc::kGlossAsset);
  auto it = decoded.find(path);
  if (it != decoded.end()) return it->second;
  Cairo::RefPtr<Cairo::ImageSurface> surface;
  if (auto pixbuf = platform::AssetImages::load(FlagDisc::kGlossAsset)) {
    surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, pixbuf->get_width(), pixbuf->get_height());
    auto cr = Cairo::Context::create(surface);
    Gdk::Cairo::set_source_pixbuf(cr, pixbuf, 0, 0);
    cr->paint();
  }
  // A failed load is stored as a null surface too, so a missing picture is not looked for again
  // with each new disc.
  decoded.emplace(path, surface);
  return surface;
}

}  // namespace

// The ring on each side is 6% of the size but at least 1.5, which takes over below 25. A size of
// 20 gives 20 - 3 = 17, and 50 gives 50 - 6 = 44. The floor of 1 keeps tiny sizes from going
// negative: 2 would give -1.
double FlagDisc::innerSizeFor(double size) { return std::max(1.0, size - 2 * std::max(1.5, size * 0.06)); }

FlagWidgetFields FlagDisc::flagFieldsFor(double size, int scale) {
  const double inner = innerSizeFor(size);
  FlagWidgetFields fields;
  fields.width = fields.height = inner;
  fields.cornerRadius = inner / 2;  // the picture is clipped to the inner circle
  fields.devicePixelRatio = scale;
  return fields;
}

// `flag` is null when the content is the globe; `content` itself must not be null. Outer and inner
// sizes are rounded separately to whole pixels, and the same rounding is repeated in allocation
// and drawing so that all three agree.
FlagDisc::FlagDisc(Rule rule, Gtk::Widget* content, FlagWidget* flag, double size)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), rule_(rule), flag_(flag), size_(size) {
  set_name(kName);
  const int s = static_cast<int>(std::lround(size));
  set_size_request(s, s);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  const int inner = static_cast<int>(std::lround(innerSize()));
  content->set_size_request(inner, inner);
  content->set_halign(Gtk::ALIGN_CENTER);
  content->set_valign(Gtk::ALIGN_CENTER);
  pack_start(*content, Gtk::PACK_SHRINK);
  gloss_ = glossSurface();
  show_all();
}

// Differs from halving the difference when a size is odd: for 20 and 17 it gives 10 - 8 = 2, where
// (20 - 17) / 2 would give 1. Allocation and painting both use it, so the gloss lies exactly over
// the flag.
int FlagDisc::centredOffset(int outer, int inner) {
  // Halves rounded each on its own, as layered widgets are centred.
  return outer / 2 - inner / 2;
}

// Replaces the box's own layout: the child gets the centred inner square whatever room the disc
// has. The box has no window of its own, so the child's place starts from the allocation's origin:
// a 20 px disc at x 10 puts a 17 px flag at x 12.
void FlagDisc::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const int inner = static_cast<int>(std::lround(innerSize()));
  for (auto* child : get_children()) {
    Gtk::Allocation place(allocation.get_x() + centredOffset(allocation.get_width(), inner),
                          allocation.get_y() + centredOffset(allocation.get_height(), inner), inner, inner);
    child->size_allocate(place);
  }
}

namespace {

// The full-size dark circle under the flag.
void paintDiscBacking(const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) {
  cr->save();
  cr->arc(w / 2.0, h / 2.0, std::min(w, h) / 2.0, 0, 2 * M_PI);
  platform::setSourceColor(cr, kDiscBacking);
  cr->fill();
  cr->restore();
}

// The gloss over the inner circle's square and the thin light rim around it.
void paintDiscGloss(const Cairo::RefPtr<Cairo::Context>& cr, int w, int h, int s, int inner, double innerSize,
                    const Cairo::RefPtr<Cairo::ImageSurface>& gloss, int (*centred)(int, int)) {
  // Without a picture the gloss is skipped and the rim below is still drawn.
  if (gloss && gloss->get_width() > 0 && gloss->get_height() > 0) {
    // Stretched over the inner circle's square.
    cr->save();
    cr->translate(centred(w, inner), centred(h, inner));
    // The clip is set before scaling, so it is in widget pixels. Scaling then fits the picture to
    // it: a picture 34 px wide over an inner size of 17 is scaled by 0.5.
    cr->rectangle(0, 0, inner, inner);
    cr->clip();
    cr->scale(static_cast<double>(inner) / gloss->get_width(), static_cast<double>(inner) / gloss->get_height());
    cr->set_source(gloss, 0, 0);
    // The filter belongs to the current source pattern, so it can only be set after `set_source`.
    cairo_pattern_set_filter(cairo_get_source(cr->cobj()), CAIRO_FILTER_GOOD);
    cr->paint();
    cr->restore();
  }
  cr->save();
  cr->translate(centred(w, s), centred(h, s));
  // The half pixel keeps the 1 px stroke inside the inner circle: with an inner size of 17 the
  // radius is 8, and the line covers 7.5 to 8.5.
  cr->arc(s / 2.0, s / 2.0, innerSize / 2 - 0.5, 0, 2 * M_PI);
  platform::setSourceColor(cr, kDiscRim);
  cr->set_line_width(1);
  cr->stroke();
  cr->restore();
}

// A disc's layers under and over its flag, drawn once per size on a
// surface like the window's: a list repaints its discs in every frame of a
// scroll, and a scaled picture and an antialiased circle drawn on the
// window's surface each time cost more than the rest of the row.
struct DiscLayers {
  Cairo::RefPtr<Cairo::Surface> backing, gloss;
};

// Returns the cached layers for this geometry, drawing them on first use, or null when the caller
// must paint in place: a scaled output, a scaled or rotated matrix, an origin between pixels or an
// empty size. The pointer stays valid because map nodes do not move and nothing is erased.
const DiscLayers* discLayers(const Cairo::RefPtr<Cairo::Context>& cr, int w, int h, int s, int inner,
                             double innerSize, const Cairo::RefPtr<Cairo::ImageSurface>& gloss,
                             int (*centred)(int, int)) {
  cairo_surface_t* target = cairo_get_target(cr->cobj());
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(target, &sx, &sy);
  cairo_matrix_t m;
  cairo_get_matrix(cr->cobj(), &m);
  // Only where a layer lands on whole pixels unscaled, as drawing in place would.
  if (sx != 1 || sy != 1 || m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0 || m.x0 != std::floor(m.x0) ||
      m.y0 != std::floor(m.y0) || w <= 0 || h <= 0)
    return nullptr;
  using Key = std::tuple<int, int, int, int, long, const void*, const void*>;
  static std::map<Key, DiscLayers> cache;
  // The exact inner size is part of the key to a thousandth, since 17.0 and 17.2 both round to 17
  // but give different rims. The device and the gloss are in it too, so a layer is not reused for
  // another output device or picture.
  const Key key{w, h, s, inner, std::lround(innerSize * 1000), cairo_surface_get_device(target), gloss.operator->()};
  auto it = cache.find(key);
  if (it != cache.end()) return &it->second;
  auto layer = [&](const std::function<void(const Cairo::RefPtr<Cairo::Context>&)>& paint) {
    // `true` hands the new surface's reference to the wrapper; without it the wrapper would take
    // another and the surface would leak. The surface starts transparent, so whatever the paint
    // function leaves out lets the content below show through.
    auto surface = Cairo::RefPtr<Cairo::Surface>(
        new Cairo::Surface(cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR_ALPHA, w, h), true));
    paint(Cairo::Context::create(surface));
    surface->flush();
    return surface;
  };
  DiscLayers layers;
  layers.backing = layer([&](const Cairo::RefPtr<Cairo::Context>& c) { paintDiscBacking(c, w, h); });
  layers.gloss = layer(
      [&](const Cairo::RefPtr<Cairo::Context>& c) { paintDiscGloss(c, w, h, s, inner, innerSize, gloss, centred); });
  return &cache.emplace(key, std::move(layers)).first->second;
}

}  // namespace

// Paints backing, flag, then gloss and rim; the order matters because each covers the one before.
// Both branches use the same paint functions and sizes, so a disc looks the same with cached
// layers or without.
bool FlagDisc::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int w = get_allocated_width(), h = get_allocated_height();
  const int inner = static_cast<int>(std::lround(innerSize()));
  const int s = static_cast<int>(std::lround(size_));
  const DiscLayers* layers = discLayers(cr, w, h, s, inner, innerSize(), gloss_, &FlagDisc::centredOffset);
  if (layers) {
    cr->set_source(layers->backing, 0, 0);
    cr->paint();
  } else {
    paintDiscBacking(cr, w, h);
  }
  // The children straight away: the box's own style box is never allocated.
  for (auto* child : get_children()) propagate_draw(*child, cr);
  if (layers) {
    cr->set_source(layers->gloss, 0, 0);
    cr->paint();
  } else {
    paintDiscGloss(cr, w, h, s, inner, innerSize(), gloss_, &FlagDisc::centredOffset);
  }
  return true;
}

// The first source present decides: catalogue row, then server, then country code, then the globe.
// A row is used even if it has no flag address, with no fall through to the next source. The
// country code "xx", in either case, counts as unknown and leads to the globe. The rule chosen is
// handed to the disc.
FlagDisc* PremiumLayout::flagCircle(const Gtk::Widget& context, const VpnServer* row, double size,
                                    const FlagCircleOptions& options) {
  const double inner = FlagDisc::innerSizeFor(size);
  auto flag = [&](std::optional<std::string> url, std::string emoji) {
    FlagWidgetFields fields = FlagDisc::flagFieldsFor(size, context.get_scale_factor());
    fields.flagUrl = std::move(url);
    fields.flagEmoji = std::move(emoji);
    return Gtk::manage(new FlagWidget(std::move(fields)));
  };
  FlagDisc::Rule rule = FlagDisc::Rule::kGlobe;
  FlagWidget* widget = nullptr;
  if (row) {
    rule = FlagDisc::Rule::kCatalogueRow;
    widget = flag(row->effectiveFlagUrl(), row->flag);
  } else if (options.server) {
    rule = FlagDisc::Rule::kServer;
    widget = flag(options.server->effectiveFlagUrl(), options.server->flag);
  } else if (options.countryCode && !options.countryCode->empty() && text::lower(*options.countryCode) != "xx") {
    rule = FlagDisc::Rule::kCountryCode;
    widget = flag(AppConstants::flagUrlForCountryCode(options.countryCode), "\U0001F30D");
  }
  Gtk::Widget* content = widget;
  if (!widget) {
    auto* globe = Gtk::manage(new Gtk::Box());
    // The icon takes 55% of the inner circle: a disc of 20 has an inner size of 17 and a globe of
    // 9 px.
    globe->set_center_widget(*Gtk::manage(new KitIcon("globe", Tokens::textTertiary(context),
                                                      static_cast<int>(std::lround(inner * 0.55)))));
    content = globe;
  }
  return Gtk::manage(new FlagDisc(rule, content, widget, size));
}

void PremiumLayout::setEvenMargins(Gtk::Widget& widget, int margin) {
  widget.set_margin_top(margin);
  widget.set_margin_bottom(margin);
  widget.set_margin_start(margin);
  widget.set_margin_end(margin);
}

// The spacing is put on the child as margins, replacing any it had. A null child gives an empty
// decorated pill.
Gtk::Widget* PremiumLayout::chromePill(Gtk::Widget* child, const Gtk::Widget& context, int innerSpacing) {
  auto* pill = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  const bool dark = Tokens::isDark(context);
  Tokens::applyDecoration(*pill, BoxDecoration{Tokens::surfaceFor(dark), Tokens::homeChromeBorderColor(dark), 0.9, 14.0, false});
  if (child) {
    PremiumLayout::setEvenMargins(*child, innerSpacing);
    pill->set_center_widget(*child);
  }
  pill->show_all();
  return pill;
}

// The WCAG relative luminance: each channel, expected in 0 to 1, is made linear and then weighted.
// The weights add up to 1, so black gives 0 and white gives 1; a grey of 0.5 gives about 0.21,
// well below its nominal half.
double PremiumLayout::relativeLuminance(Color color) {
  const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

// In a light theme only pale text gets the shadow: white has a luminance of 1 and passes 0.55,
// while a grey of 0.5 gives about 0.21 and does not.
bool PremiumLayout::wordmarkHasShadow(bool dark, Color textColor) {
  return dark || relativeLuminance(textColor) > 0.55;
}

Gtk::Widget* PremiumLayout::brandWordmark(const Gtk::Widget& context, Color textColor) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  row->pack_start(*Gtk::manage(new NelvoIcon(24)), Gtk::PACK_SHRINK);
  auto* text = Gtk::manage(new Gtk::Label());
  text->set_name(kBrandWordmarkTextName);
  text->set_text(NelvoLogo::kProductName);
  text->set_valign(Gtk::ALIGN_CENTER);
  TextAppearance style;
  style.size = 17;
  style.weight = 800;
  style.letterSpacing = 0.2;
  style.color = textColor;
  if (wordmarkHasShadow(Tokens::isDark(context), textColor))
    style.shadows.push_back(BoxShadow{platform::kBlack.withOpacity(0.35), 6, 0, 0, 1});
  Tokens::applyTextStyle(*text, style);
  row->pack_start(*text, Gtk::PACK_SHRINK);
  auto* pill = chromePill(row, context, 8);
  pill->set_name(kBrandWordmarkName);
  pill->set_halign(Gtk::ALIGN_START);
  return pill;
}

Gtk::Widget* PremiumLayout::brandChip(const Gtk::Widget& context) {
  auto* pill = chromePill(Gtk::manage(new NelvoLogo()), context, 6);
  pill->set_name(kBrandChipName);
  pill->set_halign(Gtk::ALIGN_START);
  return pill;
}

// A given `child` replaces the icon, and then `icon` and `iconColor` have no effect. The decorated
// square is the content and the button around it takes the input, so both are given the same size
// and corner radius.
Gtk::Widget* PremiumLayout::headerAction(const Gtk::Widget& context, const std::string& icon, platform::Color iconColor,
                                         std::function<void()> onTap, std::function<void()> onLongPress,
                                         Gtk::Widget* child) {
  Gtk::Widget* content = child ? child : Gtk::manage(new KitIcon(icon, iconColor, 22));
  auto* square = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  const bool dark = Tokens::isDark(context);
  Tokens::applyDecoration(*square, BoxDecoration{Tokens::surfaceFor(dark), Tokens::homeChromeBorderColor(dark), 0.9,
                                              HeaderActionButton::kCornerRadius, false});
  square->set_size_request(HeaderActionButton::kSize, HeaderActionButton::kSize);
  square->set_center_widget(*content);
  auto* button = Gtk::manage(new HeaderActionButton(square, std::move(onTap), std::move(onLongPress)));
  button->show_all();
  return button;
}

std::string PremiumLayout::sectionLabelText(const std::string& caption, const std::string& trailing) {
  return trailing.empty() ? caption : caption + " \u2022 " + trailing;
}

Gtk::Widget* PremiumLayout::sectionLabel(const Gtk::Widget& context, const std::string& caption,
                                         const std::string& trailing) {
  auto* label = Gtk::manage(new Gtk::Label());
  label->set_text(sectionLabelText(caption, trailing));
  label->set_name(MockupPremiumComponents::kSectionLabelName);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_line_wrap(true);
  // Limits the width the label asks for, so a long caption wraps; expanding and filling still let
  // it use all the room it is given.
  label->set_max_width_chars(36);
  label->set_hexpand(true);
  label->set_halign(Gtk::ALIGN_FILL);
  TextAppearance style;
  style.size = 13;
  style.weight = 600;
  style.letterSpacing = 0.4;
  style.color = Tokens::textSecondary(context);
  Tokens::applyTextStyle(*label, style);
  label->show();
  return label;
}

Gtk::Widget* PremiumLayout::signalBars(int level, double height, double barWidth) {
  return Gtk::manage(new SignalBars(level, height, barWidth));
}

// Accepts a number with or without percent signs: " 42 % " is trimmed, loses the sign, is trimmed
// again and gives 42. The whole remaining text must be a number, so "42,5" and "about 40" give
// nothing. Finite values are clamped: "150%" gives 100 and "-5" gives 0.
std::optional<double> PremiumLayout::parseLoadPercentage(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string s = text::trim(*text);
  s.erase(std::remove(s.begin(), s.end(), '%'), s.end());
  s = text::trim(s);
  if (s.empty()) return std::nullopt;
  double value = 0;
  const char* begin = s.data();
  // `from_chars` does not accept a leading plus, so it is stepped over here.
  if (*begin == '+') ++begin;
  const auto [end, error] = std::from_chars(begin, s.data() + s.size(), value);
  // `from_chars` also reads "inf" and "nan"; the finite check rejects them before the clamp.
  if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return std::clamp(value, 0.0, 100.0);
}

// An unreadable text stays empty rather than becoming a level, so the caller can turn to its next
// source. "80%" gives 1.
std::optional<int> PremiumLayout::signalLevelFromLoadPercentage(const std::optional<std::string>& text) {
  const auto p = parseLoadPercentage(text);
  if (!p) return std::nullopt;
  return levelForPercentage(*p);
}

std::optional<int> PremiumLayout::signalLevelFromLoadStatus(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The whole text must be one of the words, apart from case and outer blanks: " Busy " gives 2,
  // "very busy" gives nothing.
  const std::string word = text::lower(text::trimView(*text));
  if (word.empty()) return std::nullopt;
  static const std::pair<const char*, int> words[] = {
      {"low", 4},    {"idle", 4},     {"excellent", 4}, {"good", 4},     {"medium", 3},     {"moderate", 3},
      {"normal", 3}, {"ok", 3},       {"high", 2},      {"busy", 2},     {"elevated", 2},   {"critical", 1},
      {"full", 1},   {"overloaded", 1}, {"saturated", 1}};
  for (const auto& [w, level] : words)
    if (word == w) return level;
  return std::nullopt;
}

// Takes the first source that can be read: percentage, status word, then the share of connections
// in use. 30 of 40 connections is 75%, so level 2. A maximum below 1 is skipped, which also avoids
// dividing by zero. With nothing usable the answer is a middling 3.
int PremiumLayout::signalLevelFromServer(const VpnServer& server) {
  if (auto level = signalLevelFromLoadPercentage(server.loadPercentage)) return *level;
  if (auto level = signalLevelFromLoadStatus(server.loadStatus)) return *level;
  if (server.currentConnections && server.maxConnections && *server.maxConnections >= 1)
    return levelForPercentage(static_cast<double>(*server.currentConnections) / *server.maxConnections * 100.0);
  return 3;
}

// A blank address counts as missing, and the host name takes its place. If both are blank or
// absent, a dash stands for the value.
std::string PremiumLayout::serverIpLine(const VpnServer& server) {
  std::string value = server.ipAddress ? text::trim(*server.ipAddress) : std::string();
  if (value.empty() && server.hostname) value = text::trim(*server.hostname);
  return value.empty() ? std::string("IP: \u2014") : "IP: " + value;
}

// Splits after the leading run of digits, dots and commas: "12.5 MB/s" gives "12.5" and "MB/s",
// and "1,024KB/s" gives "1,024" and "KB/s". Text that does not start with such a character, such
// as "--", is all number with no unit.
PremiumCards::Metric PremiumCards::splitMetric(const std::string& value) {
  const std::string text = text::trim(value);
  std::size_t digits = 0;
  while (digits < text.size() && (std::isdigit(static_cast<unsigned char>(text[digits])) || text[digits] == '.' ||
                                  text[digits] == ','))
    ++digits;
  if (digits == 0) return {text, {}};
  return {text.substr(0, digits), text::trim(text.substr(digits))};
}

// The colours are fixed here from `dark`. The layout and both text parts must be in place before
// `layOut(true)`, and the accessible name comes last because `text()` reads it back from the
// layout.
SpeedFigure::SpeedFigure(bool dark, const std::string& value) {
  set_has_window(false);  // drawn on its tile's window; it takes no input
  set_name(PremiumCards::kNumberName);
  numberStyle_.size = 20;
  numberStyle_.weight = 700;
  numberStyle_.color = Tokens::textPrimary(dark);
  numberStyle_.fontFeatures = {"tnum"};
  unitStyle_.size = 13;
  unitStyle_.weight = 600;
  unitStyle_.color = Tokens::textSecondary(dark);
  // The one layout the figure is drawn from, set up as a start-aligned,
  // end-ellipsized label sets up its own.
  layout_ = create_pango_layout("");
  layout_->set_ellipsize(Pango::ELLIPSIZE_END);
  layout_->set_alignment(get_direction() == Gtk::TEXT_DIR_RTL ? Pango::ALIGN_RIGHT : Pango::ALIGN_LEFT);
  measureBox();
  value_ = value;
  const auto metric = PremiumCards::splitMetric(value);
  number_ = metric.number;
  unit_ = metric.unit;
  layOut(true);
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(gobj()));
  atk_object_set_role(accessible, ATK_ROLE_LABEL);
  atk_object_set_name(accessible, text().c_str());
}

// Scales number and unit together so they keep their proportion: a factor of 0.8 gives sizes 16
// and 10.4. An empty unit adds no trailing space, which would widen the measured line.
std::string SpeedFigure::markupAt(double factor) const {
  TextAppearance n = numberStyle_;
  TextAppearance u = unitStyle_;
  n.size *= factor;
  u.size *= factor;
  // Every service text escaped: a value is never markup.
  std::string markup = "<span " + n.pangoSpanAttributes() + ">" + Glib::Markup::escape_text(number_).raw() + "</span>";
  if (!unit_.empty())
    markup += " <span " + u.pangoSpanAttributes() + ">" + Glib::Markup::escape_text(unit_).raw() + "</span>";
  return markup;
}

void SpeedFigure::measureBox() {
  // Any figure's line is as tall as the full-size number's font makes it;
  // its smallest width is the ellipsis alone, its natural one the eight
  // characters a label asked for.
  auto probe = create_pango_layout("");
  probe->set_markup("<span " + numberStyle_.pangoSpanAttributes() + ">0</span> <span " +
                    unitStyle_.pangoSpanAttributes() + ">B</span>");
  int width = 0;
  // The height is taken while the probe is still a full line; the ellipsis and zero width set next
  // reduce it to its narrowest form.
  probe->get_pixel_size(width, height_);
  probe->set_ellipsize(Pango::ELLIPSIZE_END);
  probe->set_width(0);
  int ignored = 0;
  probe->get_pixel_size(minimumWidth_, ignored);
  auto context = get_pango_context();
  const auto metrics = context->get_metrics(context->get_font_description(), context->get_language());
  const int charPixels = PANGO_PIXELS_CEIL(std::max(metrics.get_approximate_char_width(),
                                                    metrics.get_approximate_digit_width()));
  // With characters 9 px wide the natural width is 72. No value enters into this size, which is
  // why `setValue()` can skip a resize.
  naturalWidth_ = std::max(minimumWidth_, 8 * charPixels);
}

// Fits the current text to the allocated width. `newText` rebuilds the markup at full size and
// measures it; without it the stored `fullWidth_` is reused and only the scale is worked out
// again. Before a real allocation the width is at most 1, which counts as no limit.
void SpeedFigure::layOut(bool newText) {
  const int room = get_allocated_width() > 1 ? get_allocated_width() : -1;
  room_ = room;
  layout_->set_width(room > 0 ? room * PANGO_SCALE : -1);
  if (newText) {
    scale_ = 1.0;
    markup_ = markupAt(1.0);
    layout_->set_markup(markup_);
    // Most figures fit at full size: then the one pass that lays the text
    // out measures it and is the one it is drawn from.
    if (room > 0 && layout_->is_ellipsized()) {
      // An ellipsized layout reports its shortened width, so the limit is lifted for the
      // measurement and then put back.
      layout_->set_width(-1);
      fullWidth_ = logicalExtents().get_width();
      layout_->set_width(room * PANGO_SCALE);
    } else {
      logical_ = logicalExtents();
      fullWidth_ = logical_.get_width();
      return;
    }
  }
  // The 0.97 leaves a little slack for rounding in the fonts. A text of 120 px in 90 px gets 0.97
  // * 90 / 120 = 0.7275, about 87 px wide. In 60 px the result would be 0.485, so the floor of 0.6
  // applies and the ellipsis takes the rest.
  const double scale = room > 0 && fullWidth_ > room ? std::max(0.6, 0.97 * room / fullWidth_) : 1.0;
  if (scale != scale_) {
    scale_ = scale;
    markup_ = markupAt(scale);
    layout_->set_markup(markup_);
  }
  logical_ = logicalExtents();
}

Pango::Rectangle SpeedFigure::logicalExtents() const {
  // The logical box only: the ink box (which pangomm's logical-extents call
  // also asks for) measures every glyph's outline.
  PangoRectangle logical{};
  pango_layout_get_pixel_extents(layout_->gobj(), nullptr, &logical);
  return Pango::Rectangle(&logical);
}

// The layout and accessible name change at once; only the painting waits for a frame. The name has
// to follow `layOut()`, since `text()` reads the layout.
void SpeedFigure::setValue(const std::string& value) {
  if (value == value_) return;
  value_ = value;
  const auto metric = PremiumCards::splitMetric(value);
  number_ = metric.number;
  unit_ = metric.unit;
  layOut(true);
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(gobj())), text().c_str());
  redrawWithNextFrame();
}

// The frame handler and the timer both hold a bare pointer to this figure, so they must be gone
// before it is.
SpeedFigure::~SpeedFigure() { stopWaitingForFrame(); }

// Holds the redraw until the window's next frame, so several values arriving between frames cost
// one paint. Only one wait exists at a time, marked by `waitingOn_`. An unmapped figure or one
// without a clock queues its redraw directly.
void SpeedFigure::redrawWithNextFrame() {
  GdkFrameClock* clock = get_mapped() ? gtk_widget_get_frame_clock(GTK_WIDGET(gobj())) : nullptr;
  if (!clock) {
    queue_draw();  // nothing on screen to keep in step with
    return;
  }
  if (waitingOn_) return;  // the frame it waits for draws the newest value
  // A redraw asked for before the frame paints is painted in that frame.
  waitingOn_ = GDK_FRAME_CLOCK(g_object_ref(clock));
  beforePaint_ = g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                    auto* figure = static_cast<SpeedFigure*>(self);
                                    figure->stopWaitingForFrame();
                                    figure->queue_draw();
                                  }),
                                  this);
  // Listening to the clock does not ask it for a frame. If nothing else does, this timer ends the
  // wait and queues the redraw itself.
  latestRedraw_ = platform::Timer::oneShot(kLatestRedraw, [this] {
    stopWaitingForFrame();
    queue_draw();
  });
}

// Can be called at any time, waiting or not. Whichever of frame and timer comes first calls it and
// so cancels the other. The handler is disconnected before the reference is dropped, as the clock
// may go with it.
void SpeedFigure::stopWaitingForFrame() {
  latestRedraw_.cancel();
  if (!waitingOn_) return;
  g_signal_handler_disconnect(waitingOn_, beforePaint_);
  beforePaint_ = 0;
  g_object_unref(std::exchange(waitingOn_, nullptr));
}

void SpeedFigure::on_unrealize() {
  // Another window, if any, has another frame clock.
  stopWaitingForFrame();
  Gtk::Widget::on_unrealize();
}

// The layout's plain text, without markup and the same at every scale. Number and unit are joined
// by one space, so "12.5MB/s" reads back as "12.5 MB/s".
std::string SpeedFigure::text() const { return layout_->get_text(); }

bool SpeedFigure::isEllipsized() const { return layout_->is_ellipsized(); }

Gtk::SizeRequestMode SpeedFigure::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }

void SpeedFigure::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = minimumWidth_;
  natural = naturalWidth_;
}

void SpeedFigure::get_preferred_height_vfunc(int& minimum, int& natural) const { minimum = natural = height_; }

void SpeedFigure::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void SpeedFigure::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  get_preferred_height_vfunc(minimum, natural);
}

void SpeedFigure::on_size_allocate(Gtk::Allocation& allocation) {
  // The base call comes first because `layOut()` reads the allocated width, which must already be
  // the new one.
  Gtk::Widget::on_size_allocate(allocation);
  // A new room sets the figure's size again; nothing here asks for a new
  // layout of the tile, so this runs inside the allocation.
  if (allocation.get_width() != room_) layOut(false);
}

bool SpeedFigure::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Where a label puts its text: at the start of the line (the right end
  // when the widget runs right to left) and centred in the height.
  const double xalign = get_direction() == Gtk::TEXT_DIR_RTL ? 1.0 : 0.0;
  // Subtracting the logical x removes the offset the layout already adds for its alignment. In 100
  // px, a right-aligned 40 px line with a logical x of 60 gives 60 - 60 = 0, and the layout itself
  // places the text at the right.
  const int x = static_cast<int>(std::floor(xalign * (get_allocated_width() - logical_.get_width()) - logical_.get_x()));
  const int y = static_cast<int>(std::floor((get_allocated_height() - logical_.get_height()) * 0.5));
  get_style_context()->render_layout(cr, x, y, layout_);
  return false;
}

void SpeedFigure::on_style_updated() {
  Gtk::Widget::on_style_updated();
  if (!layout_) return;  // still being built
  // Another font or resolution: measured again, and a new size only when it
  // really differs.
  layout_->context_changed();
  const int height = height_, minimum = minimumWidth_, natural = naturalWidth_;
  measureBox();
  // The text is the same, but `fullWidth_` was measured with the old font, so the full measurement
  // is needed here.
  layOut(true);
  if (height != height_ || minimum != minimumWidth_ || natural != naturalWidth_) queue_resize();
  queue_draw();
}

// Only the alignment depends on the direction, so the box is not measured again and no resize is
// asked for.
void SpeedFigure::on_direction_changed(Gtk::TextDirection previous) {
  Gtk::Widget::on_direction_changed(previous);
  if (!layout_) return;
  layout_->set_alignment(get_direction() == Gtk::TEXT_DIR_RTL ? Pango::ALIGN_RIGHT : Pango::ALIGN_LEFT);
  layout_->context_changed();
  layOut(true);
  queue_draw();
}

namespace {

// The icon well keeps its size and the text column takes the rest, so the tile's width decides how
// far the figure must shrink. The figure is a `SpeedFigure` in the tile's tree, which is how later
// updates find it.
Gtk::Widget* speedTile(const Gtk::Widget& context, const std::string& icon, Color accent, const std::string& label,
                       const std::string& value) {
  const bool dark = Tokens::isDark(context);
  auto* tile = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  tile->set_name(PremiumCards::kTileName);
  platform::setWidgetCss(*tile, Tokens::mockupSolidMetricTileDecoration(dark, 16).css() + " padding: 12px;");
  auto* well = Gtk::manage(new Gtk::Box());
  well->set_size_request(36, 36);
  well->set_valign(Gtk::ALIGN_CENTER);
  Tokens::applyDecoration(*well, Tokens::mockupSpeedIconWellDecoration(dark));
  well->set_center_widget(*Gtk::manage(new KitIcon(icon, accent, 18)));
  tile->pack_start(*well, Gtk::PACK_SHRINK);

  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  texts->set_valign(Gtk::ALIGN_CENTER);
  auto* caption = Gtk::manage(new Gtk::Label());
  caption->set_text(label);
  caption->set_xalign(0);
  caption->set_ellipsize(Pango::ELLIPSIZE_END);
  caption->set_max_width_chars(12);  // asks for a modest width; the tile gives it more
  TextAppearance captionStyle;
  captionStyle.size = 12;
  captionStyle.weight = 500;
  captionStyle.color = Tokens::textSecondary(dark);
  Tokens::applyTextStyle(*caption, captionStyle);
  texts->pack_start(*caption, Gtk::PACK_SHRINK);

  // Number and unit on one line, as one text so the ellipsis takes both.
  auto* figure = Gtk::manage(new SpeedFigure(dark, value));
  texts->pack_start(*figure, Gtk::PACK_SHRINK);
  tile->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  return tile;
}

}  // namespace

// Download is packed before upload, and `setSpeedTileValues()` relies on that order. Equal widths
// keep a long value in one tile from narrowing the other.
Gtk::Widget* PremiumCards::speedTilesRow(const Gtk::Widget& context, const std::string& downloadLabel,
                                         const std::string& downloadValue, const std::string& uploadLabel,
                                         const std::string& uploadValue) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->set_homogeneous(true);
  row->pack_start(*speedTile(context, "arrow_down", Tokens::kBrandYellow, downloadLabel, downloadValue));
  row->pack_start(*speedTile(context, "arrow_up", Tokens::kAttentionAmber, uploadLabel, uploadValue));
  row->show_all();
  return row;
}

// Finds the figures by walking the row depth first, so `row` can also be a container around the
// tiles. The first figure found gets the download value and the second the upload value; further
// figures are left alone, and a row with fewer is no error.
void PremiumCards::setSpeedTileValues(Gtk::Widget& row, const std::string& downloadValue,
                                      const std::string& uploadValue) {
  std::vector<SpeedFigure*> figures;
  std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
    if (auto* figure = dynamic_cast<SpeedFigure*>(&w)) figures.push_back(figure);
    if (auto* c = dynamic_cast<Gtk::Container*>(&w))
      for (auto* child : c->get_children()) walk(*child);
  };
  walk(row);
  const std::string values[] = {downloadValue, uploadValue};
  for (std::size_t i = 0; i < figures.size() && i < 2; ++i) figures[i]->setValue(values[i]);
}

// Falls back to the English texts when no catalogue is found from `context`. A given `hint` wins
// even if it is an empty string; only an absent one is replaced by the default.
PickerSearchField* MockupPremiumComponents::searchField(const Gtk::Widget& context, const std::string& text,
                                                        std::function<void(const std::string&)> onChanged,
                                                        std::optional<std::string> hint) {
  auto* l = L10nX::maybeL10n(context);
  const AppLocalizations& texts = l ? *l : AppLocalizations::forLocale("en");
  return PremiumServerPicker::searchField(context, text, hint.value_or(texts.searchLocation()), std::move(onChanged));
}

// The order of the labels gives the indexes their meaning: 0 is favourites, 1 is all services. The
// English fallback is the same as for the search field.
SegmentedTabs* MockupPremiumComponents::segmentedTabs(const Gtk::Widget& context, std::function<void(int)> onSelect,
                                                      int selectedIndex) {
  auto* l = L10nX::maybeL10n(context);
  const AppLocalizations& texts = l ? *l : AppLocalizations::forLocale("en");
  return PremiumServerPicker::segmentedTabs(context, {texts.favorites(), texts.allServices()}, std::move(onSelect),
                                            selectedIndex);
}

}  // namespace nelvo
