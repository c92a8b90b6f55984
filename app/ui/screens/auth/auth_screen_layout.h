#pragma once
// The layout parts and controls the sign-in, sign-up and password-reset
// screens share, in their two looks: the story look (a brand-blue band with a
// valley-shaped lower edge over a story-yellow form) and the page look (the
// blue settings page with a small brand chip over the form). The story
// onboarding, the VPN password screens and the referral header use the
// colours and the valley too. Every part is built from its inputs and keeps
// no state; the screens own it.
#include <cairomm/context.h>
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/themes/premium_ui_tokens.h"
#include "platform/ui/change_notifier.h"
#include "platform/ui/flex_column.h"
#include "ui/widgets/clickable_widget.h"

namespace nelvo {

// The colours of the story look.
struct NelvoStoryColors {
  static constexpr Color kBrandBlue{0xFF005CE5u};
  static constexpr Color kStoryYellow{0xFFF7C80Au};
  // Text and the main button on yellow; 80 % of it for secondary text.
  static constexpr Color kInk{0xFF0A0A0Au};
  static constexpr Color kErrorRed{0xFFE53935u};
  // Error texts, and field labels in the error look: the error red reads on
  // neither ground (2.7:1 on the yellow, 1.1 to 1.9:1 on the blue page, its
  // panel and its fields), so the words take the ground's own text colour
  // while outlines and icons stay red.
  static constexpr Color kErrorTextOnYellow = kInk;
  static constexpr Color kErrorTextOnBlue{0xFFFFFFFFu};
  // "Available" marks and the sent-link banner.
  static constexpr Color kAccentAmber{0xFFE19213u};
  static Color inkSecondary() { return kInk.withOpacity(0.8); }

  // White at `alpha`: the fill of a field on yellow.
  static Color yellowFieldFill(double alpha = 0.55) { return platform::kWhite.withOpacity(alpha); }
  // Ink at `alpha`: the outline of panels and fields on yellow.
  static Color yellowPanelBorder(double alpha = 0.12) { return kInk.withOpacity(alpha); }
  // The fill of the fields panel on yellow.
  static Color yellowPanelFill() { return platform::kWhite.withOpacity(0.35); }
};

// The clip shape of the blue band: straight top and sides, and a lower edge
// that rises symmetrically by the depth towards the middle.
class NelvoStoryValleyClipper {
 public:
  static constexpr double kMinDepth = 20;
  static constexpr double kMaxDepthShare = 0.28;  // of the box height

  struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
  };
  // The path of a box: top left, top right, bottom right, then two cubic
  // curves (control, control, end) through the middle of the valley to the
  // bottom left corner.
  struct Path {
    Point topLeft, topRight, bottomRight;
    Point firstControl1, firstControl2, middle;
    Point secondControl1, secondControl2, bottomLeft;
    bool operator==(const Path&) const = default;
  };

  explicit NelvoStoryValleyClipper(double depth) : depth_(depth) {}
  double depth() const { return depth_; }

  // The depth used for a box of height `height`: at least 20, at most 0.28 h.
  static double clampedDepth(double depth, double height);
  Path path(double width, double height) const;
  // Adds the closed path to `cr` (for a clip or a fill).
  void addTo(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const;
  // The shape changes only with the depth.
  bool shouldReclip(const NelvoStoryValleyClipper& old) const { return old.depth_ != depth_; }

 private:
  double depth_;
};

// The story stage: the yellow ground, the blue band over it clipped by the
// valley, and overlays (`addOverlay`) laid over both.
class NelvoStoryValleyStage : public Gtk::Overlay {
 public:
  static constexpr const char* kName = "story_valley_stage";
  explicit NelvoStoryValleyStage(double depth = 36);
  double depth() const { return clipper_.depth(); }
  void setDepth(double depth);

 private:
  class Ground;
  NelvoStoryValleyClipper clipper_;
  Ground* ground_ = nullptr;
};

// The round back button of the blue band: a white circle outline with a
// white chevron pointing back (mirrored under right-to-left text).
class AuthStoryBackButton : public ClickableWidget {
 public:
  static constexpr const char* kName = "auth_story_back";
  static constexpr int kSize = 44;
  explicit AuthStoryBackButton(std::function<void()> onTap);
};

// The logo picture with rounded corners, 112 pixels (52 compact), and below
// it, unless compact, the product name in large heavy white type.
class AuthStoryBrandMark : public Gtk::Box {
 public:
  static constexpr const char* kName = "auth_story_brand_mark";
  static constexpr const char* kPictureName = "auth_story_brand_picture";
  static constexpr const char* kProductNameName = "auth_story_product_name";
  static constexpr const char* kLogoAsset = "assets/vpn/icons/nelvo_logo.png";
  static constexpr int kSize = 112;
  static constexpr int kCompactSize = 52;
  explicit AuthStoryBrandMark(bool compact = false);
  bool compact() const { return compact_; }

 private:
  bool compact_;
};

struct AuthStorySplitScaffoldFields {
  Gtk::Widget* yellowBody = nullptr;  // managed
  Gtk::Widget* backButton = nullptr;  // managed; none: no back button
  int topFlex = 3;
  int bottomFlex = 5;
};

// The story-look page: with the keyboard closed, the blue band (top flex)
// with the back button in its top corner and the full brand mark in its
// centre over the yellow body (bottom flex); with an on-screen keyboard open,
// a blue strip 64 pixels taller than the top inset with the compact mark
// only, over the body (flex 1). Follows the view insets as they change.
// A form that needs more height than its flex share (a long language, a
// message and its action above the fields) gets the strip's layout too, with
// the back button kept at the strip's start, so that none of its rows ends
// under the window's bottom edge.
class AuthStorySplitScaffold : public Gtk::Box {
 public:
  static constexpr const char* kName = "auth_story_scaffold";
  static constexpr const char* kBandName = "auth_story_band";
  static constexpr const char* kStripName = "auth_story_strip";
  static constexpr double kValleyDepth = 36;
  static constexpr int kStripHeight = 64;
  explicit AuthStorySplitScaffold(AuthStorySplitScaffoldFields fields);

  bool keyboardLayout() const { return keyboard_; }
  // The strip shows because the form needs the room (not for a keyboard).
  bool roomLayout() const { return strip_->get_visible() && !keyboard_; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void applyInsets();
  void placeBackButton(bool inStrip);

  AuthStorySplitScaffoldFields fields_;
  platform::FlexColumn* column_ = nullptr;
  NelvoStoryValleyStage* band_ = nullptr;
  Gtk::Box* strip_ = nullptr;
  Gtk::Overlay* stripStage_ = nullptr;
  Gtk::Widget* body_ = nullptr;
  bool keyboard_ = false;
  bool crowded_ = false;
  bool laidOut_ = false;
  platform::ListenerHandle insets_;
};

// The yellow body of the story look: the children in one column at most 420
// pixels wide, centred at the top and scrollable; the footer below them.
class AuthStoryYellowBody : public Gtk::ScrolledWindow {
 public:
  static constexpr const char* kName = "auth_story_yellow_body";
  static constexpr const char* kColumnName = "auth_form_column";
  static constexpr int kMaxWidth = 420;
  explicit AuthStoryYellowBody(std::vector<Gtk::Widget*> children, Gtk::Widget* footer = nullptr);
};

// The body of the page look: the children in one column at most 420 pixels
// wide with the footer below, at least as tall as the space and centred in
// it (at the top while an on-screen keyboard is open), scrollable.
class AuthScreenBody : public Gtk::ScrolledWindow {
 public:
  static constexpr const char* kName = "auth_screen_body";
  static constexpr int kMaxWidth = 420;
  explicit AuthScreenBody(std::vector<Gtk::Widget*> children, Gtk::Widget* footer = nullptr);

 private:
  Gtk::Box* column_ = nullptr;
  platform::ListenerHandle insets_;
};

// A centred title over a centred subtitle: heavy ink on yellow, the theme's
// headline on blue.
class AuthScreenFormIntro : public Gtk::Box {
 public:
  static constexpr const char* kTitleName = "auth_intro_title";
  static constexpr const char* kSubtitleName = "auth_intro_subtitle";
  AuthScreenFormIntro(const std::string& title, const std::string& subtitle, bool onYellow = false);
};

// The UI kit's brand chip.
class AuthScreenBrandMark : public Gtk::Box {
 public:
  static constexpr const char* kName = "auth_brand_chip";
  AuthScreenBrandMark();
};

// The page look's header: the brand chip centred over the intro in blue.
class AuthScreenHeader : public Gtk::Box {
 public:
  AuthScreenHeader(const std::string& title, const std::string& subtitle);
};

// A rounded panel around the fields.
class AuthFormFieldsPanel : public Gtk::Box {
 public:
  static constexpr const char* kName = "auth_fields_panel";
  static constexpr int kRadius = 18;
  AuthFormFieldsPanel(Gtk::Widget* child, int innerSpacing = 14, bool onYellow = false);
};

struct AuthPrimaryCtaButtonFields {
  std::string label{};
  std::string icon{};
  std::function<void()> onPressed{};  // none: disabled
  bool busy = false;
};

// The full-width pill of a form's main action: near-black while it can be
// pressed, dark grey with a dimmed label while not; busy, a small white
// spinner replaces icon and label and taps do nothing.
class AuthPrimaryCtaButton : public ClickableWidget {
 public:
  static constexpr const char* kName = "auth_primary_cta";
  static constexpr const char* kLabelName = "auth_primary_cta_label";
  static constexpr const char* kSpinnerName = "auth_primary_cta_spinner";
  static constexpr int kHeight = 54;
  static constexpr Color kEnabledFill{0xFF0A0A0Au};
  static constexpr Color kDisabledFill{0xFF3A3A3Au};
  explicit AuthPrimaryCtaButton(AuthPrimaryCtaButtonFields fields);
  bool busy() const { return busy_; }

 private:
  bool busy_;
};

struct AuthSecondaryButtonFields {
  std::string label{};
  std::string icon{};
  std::function<void()> onPressed{};
  bool compact = false;
};

// A full-width outlined pill with near-black icon and label.
class AuthSecondaryButton : public ClickableWidget {
 public:
  static constexpr const char* kName = "auth_secondary_button";
  static constexpr int kHeight = 50;
  static constexpr int kCompactHeight = 42;
  explicit AuthSecondaryButton(AuthSecondaryButtonFields fields);
};

// Two thin lines with the catalogue's "or", upper-cased in the current
// language, between them.
class AuthOrDivider : public Gtk::Box {
 public:
  static constexpr const char* kLabelName = "auth_or_label";
  explicit AuthOrDivider(bool onYellow = false);
};

// The back action of the page-look screens: pops when the navigator can;
// otherwise, under the entry gate, forgets the user mode held in memory and
// shows the gate's sign-in screen; otherwise replaces the route by the
// sign-in screen ("auth_login").
void authScreenGoBack(Gtk::Widget& context);

// A centred text button with a back arrow and `label` (the catalogue's
// "Back" when none) that runs authScreenGoBack.
inline constexpr const char* kAuthBackFooterName = "auth_back_footer";
Gtk::Widget* authScreenBackFooter(std::optional<std::string> label = std::nullopt, bool onYellow = false);

// A centred, wrapping plain-text label (the intro texts of both looks and
// the story's texts).
Gtk::Label* storyCentredText(const std::string& text, const TextAppearance& style, const char* name = nullptr);

// `text` in upper case by the rules of `language` ("de", "ar", ...).
std::string upperCaseIn(const std::string& text, const std::string& language);

// Deletes every child of `box` (a form rebuilding one of its rows).
void clearBox(Gtk::Box* box);

// Shows `slot`, just refilled, when `shown`, else hides it. A box filled
// while hidden keeps the size it measured before (GTK does not hear of the
// new rows through a hidden box), so it is measured again: otherwise a
// message shown again is laid out in its old, empty height and runs over
// the row below it.
void showRefilledSlot(Gtk::Box* slot, bool shown);

}  // namespace nelvo
