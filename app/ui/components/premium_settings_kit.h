#pragma once
// The page and row elements every settings-style screen is built from: a
// scaffold with a flat bar over the brand-blue page, sections of rows in
// panels, toggle rows, switches, full-width buttons, banners, cards and chips.
// Each element is built from its fields and does not change afterwards; only
// the expandable details of a toggle row keep a state of their own.
//
// Parts tests find carry widget names (the k...Name constants).
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/revealer.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>
#include <gtkmm/switch.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/themes/premium_ui_tokens.h"
#include "ui/components/kit_icon.h"
#include "ui/widgets/clickable_widget.h"

namespace nelvo {

class AppLocalizations;

// Text styles of a settings card, for the context's brightness.
TextAppearance premiumCardSectionTitle(const Gtk::Widget& context);
TextAppearance premiumCardStatusTitle(const Gtk::Widget& context);

// The kit's text style from its size, weight, colour and letter spacing.
TextAppearance kitTextStyle(double size, int weight, Color color, double letterSpacing = 0);
// The kit's label: plain text (never markup), wrapping, at the start of its
// line, asking for a modest width so a long translation adds lines.
Gtk::Label* kitTextLabel(const std::string& text, const TextAppearance& style, const std::string& name = {});

struct PremiumSettingsScaffoldFields {
  std::string title;
  Gtk::Widget* body = nullptr;  // managed
  std::vector<Gtk::Widget*> actions;
  bool showBackButton = true;
  std::function<void()> onBack;
  bool keepClearOfBottomInset = false;
  std::optional<Color> barColor;
  std::optional<Color> foregroundColor;
};

class PremiumSettingsScaffold : public Gtk::Box {
 public:
  static constexpr const char* kBarName = "settings_scaffold_bar";
  static constexpr const char* kTitleName = "settings_scaffold_title";
  static constexpr const char* kBackName = "settings_scaffold_back";
  static constexpr const char* kBodyName = "settings_scaffold_body";
  static constexpr int kBarHeight = 56;
  static constexpr int kBackSize = 48;

  explicit PremiumSettingsScaffold(PremiumSettingsScaffoldFields fields);

  // Runs what the back arrow runs: the back action, else a pop of the page.
  void goBack();
  // A page whose title follows the language sets it again.
  void setTitle(const std::string& title);
  // A page whose top joins a coloured band below the bar recolours it; none
  // restores the kit's colours.
  void setBarColors(std::optional<Color> bar, std::optional<Color> foreground);
  Color barColor() const { return barColor_; }

 private:
  void applyTexts(const AppLocalizations& l);

  std::function<void()> onBack_;
  Gtk::Box* bar_ = nullptr;
  Gtk::Label* title_ = nullptr;
  ClickableWidget* back_ = nullptr;
  KitIcon* arrow_ = nullptr;
  Color barColor_;
};

class SettingsPanel : public Gtk::Box {
 public:
  static constexpr int kRadius = 16;
  // `child` is managed; `innerSpacing` pads it on every side.
  explicit SettingsPanel(Gtk::Widget* child, int innerSpacing = 0);
};

class SettingsDivider : public Gtk::Box {
 public:
  static constexpr const char* kName = "settings_divider";
  // Where the line starts: under the row texts, past the badge and its gap.
  static constexpr int kIndent = 16 + 36 + 14;
  SettingsDivider();
};

class SettingsSection : public Gtk::Box {
 public:
  static constexpr const char* kCaptionName = "settings_section_caption";
  static constexpr const char* kRowsName = "settings_section_rows";
  SettingsSection(const std::string& caption, std::vector<Gtk::Widget*> rows);
};

struct SettingsIconBadgeFields {
  std::string icon;
  std::optional<Color> iconColor;
  std::optional<Color> backgroundColor;
  int size = 36;
  int iconSize = 20;
};

class SettingsIconBadge : public Gtk::Box {
 public:
  static constexpr const char* kName = "settings_icon_badge";
  explicit SettingsIconBadge(SettingsIconBadgeFields fields);
  KitIcon* icon() const { return icon_; }

 private:
  KitIcon* icon_ = nullptr;
};

struct SettingsRowFields {
  std::string icon;
  std::string title;
  std::optional<std::string> subtitle;
  Gtk::Widget* subtitleView = nullptr;  // replaces the subtitle text
  Gtk::Widget* leading = nullptr;       // replaces the icon badge
  Gtk::Widget* trailing = nullptr;
  std::function<void()> onTap;
  std::optional<Color> iconColor;
  std::optional<Color> titleColor;
};

class SettingsRow : public Gtk::Box {
 public:
  static constexpr const char* kName = "settings_row";
  static constexpr const char* kTitleName = "settings_row_title";
  static constexpr const char* kSubtitleName = "settings_row_subtitle";
  static constexpr const char* kChevronName = "settings_row_chevron";
  static constexpr const char* kTapAreaName = "settings_row_tap";
  explicit SettingsRow(SettingsRowFields fields);
};

// An on/off switch drawn from the brand colours: on, a brand-yellow thumb on
// a brand-blue track; off, a grey thumb on a dark track. A tap flips it and
// reports the new value; without a change action it is disabled.
class PremiumSettingsSwitch : public ClickableWidget {
 public:
  static constexpr const char* kName = "settings_switch";
  static constexpr int kWidth = 46;
  static constexpr int kHeight = 26;
  static constexpr Color kOffTrack{0xFF0B2350u};
  static constexpr Color kOffThumb{0xFF94A3B8u};
  PremiumSettingsSwitch(bool value, std::function<void(bool)> onChanged);

  bool value() const { return value_; }

 private:
  class Track;
  void flip();

  bool value_;
  std::function<void(bool)> onChanged_;
  Track* track_ = nullptr;
};

struct SettingsToggleRowFields {
  std::string icon;
  std::string title;
  std::string subtitle;
  bool value = false;
  std::function<void(bool)> onChanged;
  Gtk::Widget* trailing = nullptr;  // replaces the switch
  bool expandable = false;
  std::optional<std::string> details;
};

class SettingsToggleRow : public Gtk::Box {
 public:
  static constexpr const char* kName = "settings_toggle_row";
  static constexpr const char* kLinkName = "settings_toggle_link";
  static constexpr const char* kLinkTextName = "settings_toggle_link_text";
  static constexpr const char* kDetailsName = "settings_toggle_details";
  static constexpr int kCrossFadeMs = 200;
  explicit SettingsToggleRow(SettingsToggleRowFields fields);

  bool expanded() const { return expanded_; }
  bool expandableForm() const { return linkText_ != nullptr; }
  // What a tap of the link does: shows or hides the details.
  void toggleDetails();

 private:
  void applyTexts();

  bool expanded_ = false;
  Gtk::Label* linkText_ = nullptr;
  KitIcon* linkIcon_ = nullptr;
  Gtk::Revealer* details_ = nullptr;
};

struct SettingsInfoBannerFields {
  std::string message;
  std::string icon = "info";
  std::optional<Color> accentColor;
  bool compact = false;
};

class SettingsInfoBanner : public Gtk::Box {
 public:
  static constexpr const char* kName = "settings_info_banner";
  static constexpr const char* kMessageName = "settings_info_banner_message";
  explicit SettingsInfoBanner(SettingsInfoBannerFields fields);
};

struct SettingsPrimaryButtonFields {
  std::string label;
  std::string icon;
  std::function<void()> onPressed;
  bool loading = false;
};

class SettingsPrimaryButton : public ClickableWidget {
 public:
  static constexpr const char* kName = "settings_primary_button";
  static constexpr const char* kLabelName = "settings_button_label";
  static constexpr const char* kIconName = "settings_button_icon";
  static constexpr const char* kSpinnerName = "settings_button_spinner";
  static constexpr int kHeight = 52;
  explicit SettingsPrimaryButton(SettingsPrimaryButtonFields fields);
};

struct SettingsOutlinedButtonFields {
  std::string label;
  std::string icon;
  std::function<void()> onPressed;
  std::optional<Color> foregroundColor;
  bool compact = false;
  // The label's colour when the foreground does not read as text on the page.
  std::optional<Color> labelColor{};
};

class SettingsOutlinedButton : public ClickableWidget {
 public:
  static constexpr const char* kName = "settings_outlined_button";
  static constexpr int kHeight = 48;
  static constexpr int kCompactHeight = 38;
  explicit SettingsOutlinedButton(SettingsOutlinedButtonFields fields);
};

struct SettingsDestructiveButtonFields {
  std::string label;
  std::string icon;
  std::function<void()> onPressed;
  bool compact = false;
};

class SettingsDestructiveButton : public SettingsOutlinedButton {
 public:
  static constexpr const char* kName = "settings_destructive_button";
  explicit SettingsDestructiveButton(SettingsDestructiveButtonFields fields);
};

struct SettingsGlassCardFields {
  std::vector<Gtk::Widget*> children;  // one column
  int innerSpacing = 16;
  bool highlighted = false;
  std::optional<Color> highlightColor;
};

class SettingsGlassCard : public Gtk::Box {
 public:
  static constexpr const char* kName = "settings_glass_card";
  static constexpr const char* kHighlightName = "settings_glass_card_highlight";
  explicit SettingsGlassCard(SettingsGlassCardFields fields);
};

class StatusChip : public Gtk::Label {
 public:
  static constexpr const char* kName = "status_chip";
  StatusChip(const std::string& label, Color color);
};

}  // namespace nelvo
