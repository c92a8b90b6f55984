#pragma once
// The visual building blocks both server pickers draw a server with: the
// picker palette, list rows, grid tiles and recommended cards, country group
// headers, the favourite heart, round icon buttons, segmented tabs, the search
// box and the header line. Nothing here holds a server or calls a service:
// every action goes back through the callbacks the caller passes. Rows and
// headers can be updated in place, so a list keyed by server id can keep its
// widgets while its data changes.
//
// Cards paint their own rounded box with Cairo and texts carry their colours
// in Pango attributes, so building a thousand rows parses no style sheets.
#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/themes/premium_ui_tokens.h"
#include "platform/ui/animation_controller.h"
#include "ui/components/flag_widget.h"
#include "ui/components/kit_icon.h"
#include "ui/server_picker/server_picker_controller.h"
#include "ui/widgets/clickable_widget.h"

namespace nelvo {

// How a card's box is painted.
struct PickerDecoration {
  Color fill;
  std::optional<Color> border;
  double borderWidth = 1;
  std::optional<Color> glow;
  double radius = 14;
  bool operator==(const PickerDecoration&) const = default;
};

// A box that paints a PickerDecoration under its children.
class DecoratedBox : public Gtk::Box {
 public:
  explicit DecoratedBox(PickerDecoration decoration, Gtk::Orientation orientation = Gtk::ORIENTATION_HORIZONTAL,
                        int spacing = 0);
  const PickerDecoration& decoration() const { return decoration_; }
  void setDecoration(const PickerDecoration& decoration);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  PickerDecoration decoration_;
};

// Managed boxes that lay their children in a row or a column.
Gtk::Box* pickerHBox(int spacing = 0);
Gtk::Box* pickerVBox(int spacing = 0);

// A one-line label with its size, weight and colour as Pango attributes.
Gtk::Label* pickerLabel(const std::string& text, double size, int weight, Color color, bool ellipsize = true);
void setPickerLabel(Gtk::Label& label, const std::string& text, double size, int weight, Color color);

// The heart: filled amber for a favourite, outlined otherwise; a change is a
// scale cross-fade of 180 ms. Works whether or not the row around it is enabled.
class FavoriteHeart : public ClickableWidget {
 public:
  static constexpr const char* kName = "picker_favorite";
  static constexpr platform::Millis kCrossFade{180};
  FavoriteHeart(bool favorite, Color outlineColor, int iconSize, std::function<void()> onTap,
                std::optional<Color> background = std::nullopt, int size = 0);
  bool favorite() const { return favorite_; }
  void setFavorite(bool favorite);
  // 0 shows the outline, 1 the filled heart.
  double fillValue() const { return fade_ ? fade_->value() : (favorite_ ? 1.0 : 0.0); }

 private:
  class Glyph;
  void apply(double t);
  bool favorite_;
  Glyph* outline_;
  Glyph* filled_;
  std::unique_ptr<platform::AnimationController> fade_;
  platform::ListenerHandle fadeListener_;
};

struct ServerPickerListRowFields {
  // The server the row's tap and heart act on.
  std::string serverId;
  std::string placeName;
  bool looksDisabled = false;
  ServerPickerListRowDisplay display;
  std::string flagEmoji;
  std::optional<std::string> flagUrl;
  bool favorite = false;
  std::optional<int> margin;
  std::function<void()> onFavorite;
  std::function<void()> onTap;
  bool enabled = true;
};

class ServerPickerListRow : public ClickableWidget {
 public:
  static constexpr const char* kName = "picker_list_row";
  static constexpr const char* kPlaceName = "picker_row_place";
  static constexpr const char* kStatusName = "picker_row_status";
  static constexpr const char* kSpinnerName = "picker_row_spinner";
  static constexpr int kDefaultMargin = 4;
  static constexpr platform::Millis kMarginAnimation{220};
  explicit ServerPickerListRow(ServerPickerListRowFields fields);
  // Shows new data without rebuilding the row.
  void update(ServerPickerListRowFields fields);
  // Hands the row another server that looks the same: only what its tap
  // and heart act on changes, nothing is drawn or measured again.
  void rebind(std::string serverId, std::function<void()> onFavorite, std::function<void()> onTap);
  const ServerPickerListRowFields& fields() const { return fields_; }
  // The flag a row shows, at `scale` device pixels a pixel.
  static FlagWidgetFields flagFields(const std::string& emoji, const std::optional<std::string>& url, int scale);
  FavoriteHeart* heart() const { return heart_; }
  DecoratedBox* card() const { return card_; }
  int currentMargin() const { return margin_; }

 private:
  void applyLook();
  void setMarginNow(int margin);
  ServerPickerListRowFields fields_;
  DecoratedBox* card_;
  Gtk::Box* flagSlot_;
  std::optional<std::string> shownFlagUrl_;
  std::string shownFlagEmoji_;
  Gtk::Label* place_;
  Gtk::Label* status_;
  FavoriteHeart* heart_;
  Gtk::Spinner* spinner_ = nullptr;
  int margin_ = kDefaultMargin;
  std::unique_ptr<platform::AnimationController> marginAnim_;
  platform::ListenerHandle marginListener_;
  int marginFrom_ = 0, marginTo_ = 0;
};

// Header of a country section: flag, name, and either a count pill with an
// arrow that turns half a turn when expanded (200 ms), or for one server its
// address line, signal bars and a chevron. One tap target.
class CountryGroupHeader : public ClickableWidget {
 public:
  static constexpr const char* kName = "picker_group_header";
  static constexpr const char* kCountName = "picker_group_count";
  static constexpr const char* kArrowName = "picker_group_arrow";
  static constexpr platform::Millis kTurn{200};
  CountryGroupHeader(const Gtk::Widget& context, const std::string& country, bool expanded, std::function<void()> onTap,
                     std::size_t serverCount, const VpnServer& primary);
  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded);
  void setCount(std::size_t count);
  // 0 at rest, 0.5 turned (a half turn).
  double arrowTurns() const;

 private:
  class Arrow;
  bool expanded_;
  std::size_t count_value_;
  Gtk::Label* count_ = nullptr;
  Arrow* arrow_ = nullptr;
};

class SegmentedTabs : public DecoratedBox {
 public:
  static constexpr const char* kName = "picker_tabs";
  static constexpr platform::Millis kChange{180};
  SegmentedTabs(const Gtk::Widget& context, std::vector<std::string> labels, std::function<void(int)> onSelect,
                int selectedIndex);
  int selectedIndex() const { return selected_; }
  void setSelectedIndex(int index);
  Gtk::Widget* tab(int index) const { return tabs_.at(static_cast<std::size_t>(index)); }

 private:
  void paintTabs(double t);
  std::vector<std::string> labels_;
  std::vector<ClickableWidget*> tabs_;
  std::vector<DecoratedBox*> fills_;
  std::vector<Gtk::Label*> texts_;
  int selected_, previous_;
  std::unique_ptr<platform::AnimationController> change_;
  platform::ListenerHandle changeListener_;
  Color active_, inactive_, activeFill_;
};

class PickerSearchField : public DecoratedBox {
 public:
  static constexpr const char* kName = "picker_search_field";
  static constexpr const char* kEntryName = "picker_search_entry";
  PickerSearchField(const Gtk::Widget& context, const std::string& text, const std::string& hint,
                    std::function<void(const std::string&)> onChanged);
  Gtk::Entry& entry() { return *entry_; }

 private:
  Gtk::Entry* entry_;
};

struct ServerPickerHeaderFields {
  std::string title;
  TextAppearance titleStyle;
  Gtk::Widget* leading = nullptr;  // managed
  int leadingGap = 10;
  std::size_t availableCount = 0;
  std::optional<ActiveServerBadgeInfo> activeServer;
  int activeServerGap = 6;
  std::vector<Gtk::Widget*> actions;  // managed
  int actionGap = 6;
  int actionsLeadingGap = 8;
};

class ServerPickerHeader : public Gtk::Box {
 public:
  static constexpr const char* kName = "picker_header";
  static constexpr const char* kTitleName = "picker_header_title";
  static constexpr const char* kBadgeRowName = "picker_header_badge_row";
  explicit ServerPickerHeader(const Gtk::Widget& context, ServerPickerHeaderFields fields);
  // The indent of the active-server badge (0 without a leading view).
  int badgeIndent() const { return badgeIndent_; }
  Gtk::Box* titleRow() const { return row_; }

 private:
  Gtk::Box* row_;
  int badgeIndent_ = 0;
};

class ServerPickerTile {
 public:
  static constexpr const char* kActiveBadgeName = "picker_active_badge";
  static constexpr const char* kCountBadgeName = "picker_count_badge";
  static ServerPickerListRow* listRow(const Gtk::Widget& context, ServerPickerListRowFields fields);
  static Gtk::Widget* gridVpnServer(const Gtk::Widget& context, bool isConnected, bool isConnecting, bool tileDisabled,
                                    bool isFavorite, std::function<void()> onFavorite, std::function<void()> onTap,
                                    const VpnServer& server);
  static Gtk::Widget* recommendedVpnServer(const Gtk::Widget& context, bool isConnected, bool isConnecting,
                                           bool tileDisabled, bool isFavorite, std::function<void()> onFavorite,
                                           std::function<void()> onTap, const VpnServer& server);
  // Null when there is no badge.
  static Gtk::Widget* activeServerBadge(const Gtk::Widget& context, const std::optional<ActiveServerBadgeInfo>& info);
  static Gtk::Widget* availableServerCountBadge(const Gtk::Widget& context, std::size_t count);
};

class PremiumServerPicker {
 public:
  static constexpr const char* kGridTileName = "picker_grid_tile";
  static constexpr const char* kRecommendedName = "picker_recommended_card";
  static constexpr const char* kIconButtonName = "picker_icon_button";
  static constexpr const char* kCloseButtonName = "picker_close_button";
  static constexpr const char* kDragHandleName = "picker_drag_handle";
  static constexpr double kDimmedOpacity = 0.45;
  static constexpr Color kConnectedGreen = PremiumUiTokens::kSuccessGreen;
  static constexpr Color kFavoriteAmber = PremiumUiTokens::kAttentionAmber;

  // The palette.
  static Color pickerSurfaceColorOf(const Gtk::Widget& context);
  static Color pickerCardColorOf(const Gtk::Widget& context);
  static Color pickerCardSelectedOf(const Gtk::Widget& context);
  static Color pickerLabelColorOf(const Gtk::Widget& context);
  static Color pickerTitleColorOf(const Gtk::Widget& context);
  static Color pickerSearchColorOf(const Gtk::Widget& context);
  static Color pickerTabActiveTextOf(const Gtk::Widget& context);
  static Color pickerBorderColorOf(const Gtk::Widget& context);
  static PickerDecoration pickerSheetDecoration(const Gtk::Widget& context);
  static Color _statusColorFor(const Gtk::Widget& context, ServerPickerListStatusKind kind);

  static Gtk::Widget* countryGroupHeader(const Gtk::Widget& context, const std::string& country, bool expanded,
                                         std::function<void()> onTap, std::size_t serverCount,
                                         const VpnServer& primary);
  static Gtk::Widget* serverGridTile(const Gtk::Widget& context, bool dimmed, bool isFavorite,
                                     std::function<void()> onFavorite, std::function<void()> onTap, bool selected,
                                     const VpnServer& server);
  static Gtk::Widget* serverRecommendedCard(const Gtk::Widget& context, bool dimmed, bool isFavorite,
                                            std::function<void()> onFavorite, std::function<void()> onTap,
                                            bool selected, const VpnServer& server, int signalLevel);
  static FavoriteHeart* _pickerFavoriteButton(const Gtk::Widget& context, bool isFavorite, std::function<void()> onTap,
                                              int size = 36);
  static PickerDecoration serverPickerCardDecoration(const Gtk::Widget& context, bool selected);
  static Gtk::Widget* serverPickerIconButton(const Gtk::Widget& context, const std::string& icon,
                                             std::function<void()> onTap, const std::string& tooltip);
  static Gtk::Widget* serverPickerCloseButton(const Gtk::Widget& context, std::function<void()> onTap);
  static Gtk::Widget* serverPickerDragHandle();
  static SegmentedTabs* segmentedTabs(const Gtk::Widget& context, std::vector<std::string> labels,
                                      std::function<void(int)> onSelect, int selectedIndex);
  static PickerSearchField* searchField(const Gtk::Widget& context, const std::string& text, const std::string& hint,
                                        std::function<void(const std::string&)> onChanged);
  static Gtk::Widget* serverPickerSectionLabel(const Gtk::Widget& context, const std::string& text);

 private:
  static Gtk::Widget* card(const Gtk::Widget& context, bool dimmed, bool isFavorite, std::function<void()> onFavorite,
                           std::function<void()> onTap, bool selected, const VpnServer& server, int signalLevel,
                           bool wide);
};

}  // namespace nelvo
