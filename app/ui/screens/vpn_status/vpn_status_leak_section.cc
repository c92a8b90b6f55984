/*
 * Builds the privacy check card and its guide dialog, and runs the leak test behind the card's
 * button. The leak service and the connection store hold the state; the card host listens to both
 * and, on a change, replaces its whole content with one built from what they report then. A press
 * leaves through the callback given to the card, and the outcome returns as a change of the
 * service, not as a return value. The free helpers turn one status or result into a colour, text
 * or widget and keep nothing between calls.
 */
#include "ui/screens/vpn_status/vpn_status_leak_section.h"

#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <memory>
#include <utility>
#include <vector>

#include "core/ads/analytics_service.h"
#include "core/services/leak/leak_detection_probe.h"
#include "core/services/leak/leak_detection_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "platform/async/clock.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/change_notifier.h"
#include "platform/ui/css.h"
#include "platform/ui/overlay.h"
#include "platform/ui/screen.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/widgets/clickable_widget.h"

namespace nelvo {

namespace {

using Tokens = PremiumUiTokens;
using LeakCardSection = VpnStatusLeakSection;

// The accent of a status: slate while untested (the tokens' tertiary text,
// which reads on the blue page), amber while testing, green when protected,
// red for a leak or a failed check.
Color leakAccent(LeakTestStatus status, const Gtk::Widget& context) {
  // There is no default label: notTested leaves the switch and shares the return below it with any
  // value that has no case. The other status switches here have the same shape.
  switch (status) {
    case LeakTestStatus::testing:
      return Tokens::kAttentionAmber;
    case LeakTestStatus::protectedStatus:
      return Tokens::kSuccessGreen;
    case LeakTestStatus::leaking:
    case LeakTestStatus::error:
      return Tokens::kDestructiveRed;
    case LeakTestStatus::notTested:
      break;
  }
  return Tokens::textTertiary(context);
}

const char* leakBadgeIcon(LeakTestStatus status) {
  switch (status) {
    case LeakTestStatus::testing:
      return "autorenew";
    case LeakTestStatus::protectedStatus:
      return "shield_check";
    case LeakTestStatus::leaking:
      return "warning";
    case LeakTestStatus::error:
      return "error";
    case LeakTestStatus::notTested:
      break;
  }
  return "shield";
}

// Differs from leakStatusText in the error case alone: the chip says that the check is
// unavailable, while a row shows the plain error word.
std::string privacyChipLabel(LeakTestStatus overall, const AppLocalizations& l) {
  switch (overall) {
    case LeakTestStatus::testing:
      return l.testing();
    case LeakTestStatus::protectedStatus:
      return l.protected_();
    case LeakTestStatus::leaking:
      return l.leaking();
    case LeakTestStatus::error:
      return l.privacyCheckUnavailable();
    case LeakTestStatus::notTested:
      break;
  }
  return l.notTested();
}

// The connection is tested before the status, so a result left from an earlier session gives way
// to the hint to connect first.
std::string privacyStatusMessage(LeakTestStatus overall, bool connected, const AppLocalizations& l) {
  if (!connected) return l.privacyCheckConnectHint();
  switch (overall) {
    case LeakTestStatus::testing:
      return l.privacyCheckRunning();
    case LeakTestStatus::protectedStatus:
      return l.privacyCheckProtected();
    case LeakTestStatus::leaking:
      return l.privacyCheckIssue();
    case LeakTestStatus::error:
      return l.privacyCheckUnavailable();
    case LeakTestStatus::notTested:
      break;
  }
  return l.privacyCheckTapHint();
}

// The addresses (or resolvers) a result found, joined by ", ".
std::string leakResultDetail(const LeakTestResult& result) {
  // Addresses come first, then resolvers: with addresses a and b and resolver c the text is "a, b,
  // c". If nothing was found it stays empty, and leakTestRow then adds no detail label.
  std::string out;
  const auto add = [&out](const std::string& item) {
    if (!out.empty()) out += ", ";
    out += item;
  };
  for (const auto& ip : result.detectedIps) add(ip.ip);
  for (const auto& dns : result.detectedDns) add(dns.server);
  return out;
}

Gtk::Widget* leakTestRow(const Gtk::Widget& context, const std::string& label, const LeakTestResult& result,
                         const AppLocalizations& l) {
  // The type name ends the widget names of the row, its status and its detail, which keeps the
  // three rows of the card apart.
  const std::string type = leakTypeName(result.type);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->set_name(std::string(LeakCardSection::kRowPrefix) + type);
  auto* name = kitTextLabel(label, kitTextStyle(14, 400, Tokens::textSecondary(context)));
  name->set_valign(Gtk::ALIGN_START);
  row->pack_start(*name, Gtk::PACK_SHRINK);

  auto* right = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  // Without a DNS leak-test service the DNS row says so: the test cannot
  // run, which is no failure of this run.
  const bool notSetUp = result.type == LeakType::dns && result.status == LeakTestStatus::error &&
                        !LeakDetectionProbe::dnsTestSetUp();
  auto* status = kitTextLabel(notSetUp ? l.dnsLeakTestNotSetUp() : LeakCardSection::leakStatusText(result.status, l),
                              kitTextStyle(14, 600, leakAccent(result.status, context)),
                              std::string(LeakCardSection::kRowStatusPrefix) + type);
  status->set_halign(Gtk::ALIGN_END);
  status->set_xalign(1.0);
  right->pack_start(*status, Gtk::PACK_SHRINK);
  const std::string detail = leakResultDetail(result);
  if (!detail.empty()) {
    auto* text = kitTextLabel(detail, kitTextStyle(12, 400, Tokens::textTertiary(context)),
                              std::string(LeakCardSection::kRowDetailPrefix) + type);
    text->set_halign(Gtk::ALIGN_END);
    text->set_xalign(1.0);
    text->set_justify(Gtk::JUSTIFY_RIGHT);
    // The line limit works together with the ellipsize mode set next: a long list of addresses is
    // cut with an ellipsis instead of making the row ever taller.
    text->set_lines(2);
    text->set_ellipsize(Pango::ELLIPSIZE_END);
    right->pack_start(*text, Gtk::PACK_SHRINK);
  }
  // The right column takes all the width the name leaves, and its labels are aligned to the end,
  // so the statuses of the rows line up at the card's right edge.
  row->pack_end(*right, Gtk::PACK_EXPAND_WIDGET);
  return row;
}

Gtk::Widget* leakBanner(const std::string& message, const std::string& icon, std::optional<Color> accent,
                        const std::string& name) {
  auto* banner = Gtk::manage(new SettingsInfoBanner({.message = message, .icon = icon, .accentColor = accent}));
  banner->set_name(name);
  return banner;
}

// Gives one banner per leaking type, in the order of leakingTypes(), and a general one from two
// leaks on. With IPv4 and DNS leaking that makes three banners: IPv4, DNS, multiple. With one leak
// there is just its own, and with none the list is empty.
std::vector<Gtk::Widget*> remediationTips(const LeakProtectionStatus& status, const AppLocalizations& l) {
  std::vector<Gtk::Widget*> tips;
  const std::vector<LeakType> leaking = status.leakingTypes();
  for (LeakType type : leaking) {
    const std::string name = std::string(LeakCardSection::kTipPrefix) + leakTypeName(type);
    if (type == LeakType::ipv4)
      tips.push_back(leakBanner(l.ipv4LeakRemediation(), "globe", Tokens::kDestructiveRed, name));
    else if (type == LeakType::ipv6)
      tips.push_back(leakBanner(l.ipv6LeakRemediation(), "public", Tokens::kDestructiveRed, name));
    else
      tips.push_back(leakBanner(l.dnsLeakRemediation(), "dns", Tokens::kDestructiveRed, name));
  }
  if (leaking.size() >= 2)
    tips.push_back(leakBanner(l.multipleLeaksRemediation(), "shield", Tokens::kDestructiveRed,
                              std::string(LeakCardSection::kTipPrefix) + "multiple"));
  return tips;
}

// The card's place in the page: its content is built again, a loop turn
// after the leak service or the connection store changed (never inside the
// press that started a test).
class LeakCardHost : public Gtk::Box {
 public:
  // The constructor does not call rebuild() itself. The first content comes from the callback
  // given to L10nX::follow or from a scheduled rebuild, so until one of them has run the box is
  // empty.
  LeakCardHost(const AppLocalizations* catalogue, LeakDetectionService& leak, std::function<void()> onLeakTest,
               VpnConnectionStateStore& connection)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
        catalogue_(catalogue),
        leak_(leak),
        onLeakTest_(std::move(onLeakTest)),
        connection_(connection) {
    set_name(LeakCardSection::kCardName);
    // Both listeners are tied to the life of this widget because they capture it. They merely
    // schedule, so the notifying service has finished its own call before the content is replaced.
    platform::listenWhileAlive(*this, leak_, [this] { scheduleRebuild(); });
    platform::listenWhileAlive(*this, connection_, [this] { scheduleRebuild(); });
    // Only another catalogue above the card draws it again: a card moved
    // between parents, or taken down with its closing window, keeps its
    // language and never rebuilds from services that may already be gone.
    L10nX::follow(*this, [this](const AppLocalizations& l) {
      // The catalogue is chosen in this order: the one found above the card, then the one it
      // already uses, then the one handed to the callback. A card with no parent therefore stays
      // with its present language.
      const AppLocalizations* above = L10nX::maybeL10n(*this);
      const AppLocalizations* next = above ? above : (catalogue_ ? catalogue_ : &l);
      // The test of content_ lets the first call through: the constructor may already have stored
      // this same catalogue, and without the test the card would then remain empty.
      if (next == catalogue_ && content_) return;
      catalogue_ = next;
      rebuild();
    });
  }

 private:
  // Joins several changes into one rebuild: if the service notifies twice and the store once
  // before the posted call runs, the first sets pending_ and the other two return here.
  void scheduleRebuild() {
    if (pending_) return;
    pending_ = true;
    // The posted call runs in a later loop turn, when the card may have been destroyed, so it is
    // bound to the card's alive token and not to the bare pointer alone.
    platform::post(platform::guard(platform::aliveTokenOf(*this), [this] {
      // Cleared before the rebuild, so that a change reported while the content is being built can
      // schedule another one instead of being lost.
      pending_ = false;
      rebuild();
    }));
  }

  // Asks the service for its status at the moment of the press. The button may still be the one
  // built before the latest change, since the rebuild comes a loop turn later.
  void pressed() {
    // A test already runs: the press does nothing.
    if (leak_.status().overallStatus() == LeakTestStatus::testing) return;
    if (onLeakTest_) onLeakTest_();
  }

  // Replaces the whole content instead of updating single widgets, so no part can keep a value
  // from an earlier status. Without a catalogue it returns early and leaves the box as it is. It
  // must not run inside a handler of the content's own widgets, because it destroys them.
  void rebuild() {
    if (!catalogue_) return;
    const AppLocalizations& l = *catalogue_;
    // content_ becomes null before the destroy, so code that runs during it finds no pointer to a
    // dying widget. Destroying the old card also takes it out of this box, which frees the place
    // for the new one.
    if (auto* old = std::exchange(content_, nullptr)) gtk_widget_destroy(old->gobj());

    const LeakProtectionStatus& status = leak_.status();
    const bool connected = connection_.isConnected();
    // The overall status is read once and then drives the badge, chip, message, rows, button and
    // banners, so they agree with one another within one build.
    const LeakTestStatus overall = status.overallStatus();
    const Color accent = leakAccent(overall, *this);
    std::vector<Gtk::Widget*> children;

    auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    auto* badge = Gtk::manage(new SettingsIconBadge({.icon = leakBadgeIcon(overall), .iconColor = accent}));
    badge->set_name(LeakCardSection::kBadgeName);
    badge->set_valign(Gtk::ALIGN_CENTER);
    header->pack_start(*badge, Gtk::PACK_SHRINK);
    auto* titles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    titles->set_valign(Gtk::ALIGN_CENTER);
    titles->pack_start(*kitTextLabel(l.privacyCheck(), premiumCardSectionTitle(*this), LeakCardSection::kTitleName),
                       Gtk::PACK_SHRINK);
    auto* chip = Gtk::manage(new StatusChip(privacyChipLabel(overall, l), accent));
    chip->set_name(LeakCardSection::kChipName);
    chip->set_halign(Gtk::ALIGN_START);
    chip->set_line_wrap(true);
    chip->set_max_width_chars(24);
    titles->pack_start(*chip, Gtk::PACK_SHRINK);
    header->pack_start(*titles, Gtk::PACK_EXPAND_WIDGET);
    // The handler may capture this because the help icon is part of the content, which lives
    // inside this box.
    auto* help = Gtk::manage(new ClickableWidget(
        Gtk::manage(new KitIcon("help", Tokens::textSecondary(*this), 22)),
        [this] { VpnStatusLeakSection::showLeakTestInfoDialog(*this); }));
    help->set_name(LeakCardSection::kHelpName);
    help->set_valign(Gtk::ALIGN_START);
    help->set_size_request(40, 40);
    help->set_tooltip_text(l.aboutLeakTests());
    header->pack_end(*help, Gtk::PACK_SHRINK);
    children.push_back(header);

    children.push_back(kitTextLabel(privacyStatusMessage(overall, connected, l),
                                    kitTextStyle(14, 400, Tokens::textSecondary(*this)), LeakCardSection::kMessageName));

    // The rows also appear while a test runs, when each shows the status its own result has at
    // that time. Without a connection they are left out, even if older results exist.
    if (connected && overall != LeakTestStatus::notTested) {
      auto* rows = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
      rows->set_name(LeakCardSection::kRowsName);
      rows->pack_start(*leakTestRow(*this, l.ipv4Protection(), status.ipv4Result, l), Gtk::PACK_SHRINK);
      rows->pack_start(*leakTestRow(*this, l.ipv6Protection(), status.ipv6Result, l), Gtk::PACK_SHRINK);
      rows->pack_start(*leakTestRow(*this, l.dnsProtection(), status.dnsResult, l), Gtk::PACK_SHRINK);
      children.push_back(rows);
    }

    if (connected) {
      const bool testing = overall == LeakTestStatus::testing;
      SettingsPrimaryButtonFields fields;
      fields.label = testing ? l.testing() : l.checkPrivacy();
      fields.icon = "shield";
      fields.loading = testing;
      // While a test runs the button gets no handler and shows as loading. The check in pressed()
      // still matters for a button built before the test began.
      if (!testing) fields.onPressed = [this] { pressed(); };
      auto* button = Gtk::manage(new SettingsPrimaryButton(std::move(fields)));
      button->set_name(LeakCardSection::kButtonName);
      children.push_back(button);
    }

    if (connected && overall == LeakTestStatus::leaking) {
      // The details banner is left out when the service has no text for it. The review banner
      // follows in any case, and the tips for the single leaks come last.
      const std::string details = leak_.getDetailedInfo();
      if (!details.empty())
        children.push_back(leakBanner(l.testDetails(details), "info", std::nullopt, LeakCardSection::kDetailsName));
      children.push_back(
          leakBanner(l.leakDetectedReviewSteps(), "warning", Tokens::kDestructiveRed, LeakCardSection::kReviewName));
      for (auto* tip : remediationTips(status, l)) children.push_back(tip);
    }

    SettingsGlassCardFields card;
    card.children = std::move(children);
    // The card is highlighted for the protected verdict alone, so the accent passed as highlight
    // colour is green whenever it is in use.
    card.highlighted = overall == LeakTestStatus::protectedStatus;
    card.highlightColor = accent;
    // The box owns the managed card; content_ merely remembers it so that the next rebuild can
    // destroy it.
    content_ = Gtk::manage(new SettingsGlassCard(std::move(card)));
    pack_start(*content_, Gtk::PACK_SHRINK);
    // The new widgets have to be shown here: protectionCard shows just the host, and later
    // rebuilds have no caller that would show them.
    content_->show_all();
  }

  // Not owned, and null as long as no catalogue is known. rebuild() copies its texts into the
  // widgets, but reads them through this pointer each time.
  const AppLocalizations* catalogue_;
  // Held by reference, like the connection store below: both have to be alive whenever rebuild()
  // runs, and the leak service also when the button is pressed.
  LeakDetectionService& leak_;
  std::function<void()> onLeakTest_;
  VpnConnectionStateStore& connection_;
  Gtk::Widget* content_ = nullptr;
  // True from the moment a rebuild is posted until it starts.
  bool pending_ = false;
};

// The guide: what leaks are, what is tested, what to do.
class LeakTestGuide : public platform::Screen {
 public:
  // Builds the whole guide at once. The title and the button row sit outside the scrolled body, so
  // the dialog can be closed without scrolling to its end.
  explicit LeakTestGuide(Gtk::Widget& context)
      : Screen(LeakCardSection::kGuideName, &context, Gtk::ORIENTATION_VERTICAL, platform::spacing::kLarge) {
    const AppLocalizations& l = l10n();
    auto* titleRow = row(platform::spacing::kMedium);
    titleRow->pack_start(*Gtk::manage(new KitIcon("info", Tokens::kBrandYellow, 24)), Gtk::PACK_SHRINK);
    auto* title = label(l.aboutLeakTests(), platform::TextStyle::kDialogTitle, LeakCardSection::kGuideTitleName);
    titleRow->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
    pack_start(*titleRow, Gtk::PACK_SHRINK);

    auto* body = column(platform::spacing::kMedium);
    body->pack_start(*heading(l.whatAreIpDnsLeaks()), Gtk::PACK_SHRINK);
    body->pack_start(*secondary(l.ipDnsLeaksDescription()), Gtk::PACK_SHRINK);
    body->pack_start(*heading(l.typesOfLeaksWeTest()), Gtk::PACK_SHRINK);
    body->pack_start(*leakInfoItem("globe", l.ipv4LeakTitle(), l.ipv4LeakDescription()), Gtk::PACK_SHRINK);
    body->pack_start(*leakInfoItem("public", l.ipv6LeakTitle(), l.ipv6LeakDescription()), Gtk::PACK_SHRINK);
    body->pack_start(*leakInfoItem("dns", l.dnsLeakTitle(), l.dnsLeakDescription()), Gtk::PACK_SHRINK);
    body->pack_start(*heading(l.preventionAndTroubleshooting()), Gtk::PACK_SHRINK);
    body->pack_start(*troubleshootingSection("general", "shield", Tokens::kSuccessGreen, l.generalPrevention(),
                                             l.generalPreventionSteps()),
                     Gtk::PACK_SHRINK);
    body->pack_start(*troubleshootingSection("ip", "globe", Tokens::kAttentionAmber, l.ifIpv4Ipv6LeaksOccur(),
                                             l.ipv4Ipv6LeakSteps()),
                     Gtk::PACK_SHRINK);
    body->pack_start(*troubleshootingSection("dns", "dns", Tokens::kAttentionAmber, l.ifDnsLeaksOccur(),
                                             l.dnsLeakSteps()),
                     Gtk::PACK_SHRINK);
    body->pack_start(*leakBanner(l.leakTestProTip(), "lightbulb", Tokens::kBrandYellow, LeakCardSection::kGuideProTipName),
                     Gtk::PACK_SHRINK);

    auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
    // With no horizontal scrolling the texts have to fit the width. The dialog takes the natural
    // height of its body up to kMaxBodyHeight, and beyond that a vertical scrollbar appears.
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll->set_propagate_natural_height(true);
    scroll->set_max_content_height(kMaxBodyHeight);
    scroll->set_size_request(kWidth, -1);
    scroll->add(*body);
    pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);

    pack_start(*actionRow({textButton(l.gotIt(), LeakCardSection::kGuideGotItName,
                                      [this] { platform::Overlay::closeModalOf(*this); })}),
               Gtk::PACK_SHRINK);
    show_all();
  }

 private:
  // The window is 420 wide and 810 high below its strip: the dialog keeps
  // clear of both edges, the steps scroll.
  static constexpr int kWidth = 320;
  // This limits the scrolled body alone. Of the 810 in height it leaves 290 for the title row, the
  // button row and the distance to the edges.
  static constexpr int kMaxBodyHeight = 520;

  Gtk::Label* heading(const std::string& text) {
    return kitTextLabel(text, kitTextStyle(15, 600, Tokens::textPrimary(*this)));
  }
  Gtk::Label* secondary(const std::string& text) {
    return kitTextLabel(text, kitTextStyle(13, 400, Tokens::textSecondary(*this)));
  }
  Gtk::Widget* leakInfoItem(const std::string& icon, const std::string& title, const std::string& description) {
    auto* item = row(platform::spacing::kMedium);
    auto* glyph = Gtk::manage(new KitIcon(icon, Tokens::kBrandYellow, 22));
    // Keeps the icon level with the title when the description runs over several lines.
    glyph->set_valign(Gtk::ALIGN_START);
    item->pack_start(*glyph, Gtk::PACK_SHRINK);
    auto* texts = column(2);
    texts->pack_start(*kitTextLabel(title, kitTextStyle(14, 600, Tokens::textPrimary(*this))), Gtk::PACK_SHRINK);
    texts->pack_start(*secondary(description), Gtk::PACK_SHRINK);
    item->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    return item;
  }
  // Draws a tile whose border, icon and title share one colour. The key goes into the widget name:
  // "dns" gives "leak_test_guide_steps_dns".
  Gtk::Widget* troubleshootingSection(const std::string& key, const std::string& icon, Color color,
                                      const std::string& title, const std::string& steps) {
    auto* box = column(platform::spacing::kSmall);
    box->set_name(std::string(LeakCardSection::kGuideStepBoxPrefix) + key);
    BoxDecoration decoration = Tokens::mockupDarkTileDecoration(*this, 12);
    decoration.borderColor = color;
    decoration.borderWidth = 1;
    Tokens::applyDecoration(*box, decoration);
    // The padding keeps the texts off the border that the decoration draws around the tile.
    platform::setWidgetCss(*box, "padding: 12px;");
    auto* header = row(platform::spacing::kSmall);
    header->pack_start(*Gtk::manage(new KitIcon(icon, color, 20)), Gtk::PACK_SHRINK);
    header->pack_start(*kitTextLabel(title, kitTextStyle(14, 600, color)), Gtk::PACK_EXPAND_WIDGET);
    box->pack_start(*header, Gtk::PACK_SHRINK);
    // Splits the steps at line breaks into one label per line and skips empty lines: "a\n\nb"
    // gives the labels a and b.
    std::size_t start = 0;
    // The comparison includes the size itself, so an empty text or one ending in a line break gets
    // one last pass with an empty line, which adds no label. start is at most the size there, so
    // substr does not throw.
    while (start <= steps.size()) {
      std::size_t end = steps.find('\n', start);
      if (end == std::string::npos) end = steps.size();
      const std::string line = steps.substr(start, end - start);
      if (!line.empty()) box->pack_start(*secondary(line), Gtk::PACK_SHRINK);
      start = end + 1;
    }
    return box;
  }
};

}  // namespace

std::string VpnStatusLeakSection::leakStatusText(LeakTestStatus status, const AppLocalizations& l) {
  switch (status) {
    case LeakTestStatus::testing:
      return l.testing();
    case LeakTestStatus::protectedStatus:
      return l.protected_();
    case LeakTestStatus::leaking:
      return l.leaking();
    case LeakTestStatus::error:
      return l.error();
    case LeakTestStatus::notTested:
      break;
  }
  return l.notTested();
}

// The catalogue looked up here may be null if none is found from the context; the host then waits
// for the one that L10nX::follow delivers. Both services are kept by reference and have to outlive
// the card's rebuilds.
Gtk::Widget* VpnStatusLeakSection::protectionCard(Gtk::Widget& context, LeakDetectionService& leakService,
                                                  std::function<void()> onLeakTest,
                                                  VpnConnectionStateStore& connection) {
  auto* host = Gtk::manage(new LeakCardHost(L10nX::maybeL10n(context), leakService, std::move(onLeakTest), connection));
  host->show();
  return host;
}

// A coroutine that takes stillShown by value, so its frame keeps a copy across the waits. The
// service comes as a plain pointer and has to stay alive until the test has ended and, if the page
// is still shown, its status has been read.
platform::Task<void> VpnStatusLeakSection::performLeakTest(std::function<bool()> stillShown,
                                                           LeakDetectionService* leakService) {
  std::exception_ptr failure;
  try {
    platform::Task<void> test = leakService->performLeakTest();
    co_await std::move(test);
  } catch (...) {
    // The exception is kept rather than passed on, so the caller sees a normal end. Further down
    // it counts as a reason to send no report.
    failure = std::current_exception();
  }
  // A failed run shows as the service's error status; nothing more to do.
  if (failure || !stillShown || !stillShown()) co_return;
  // An empty stillShown counts as no longer shown, so this point is reached only with a callback
  // that said yes. The status is copied, and leakService is not used again after this line, so the
  // waits for the reports do not depend on it.
  const LeakProtectionStatus status = leakService->status();
  const LeakTestStatus overall = status.overallStatus();
  std::string names;
  // Joins the leaking types with commas but no blanks: the first name gets no comma and each later
  // one gets it in front, as in "ipv4,dns". With no leak the text is empty, and it is not sent.
  for (LeakType type : status.leakingTypes()) names += (names.empty() ? "" : ",") + leakTypeName(type);
  try {
    platform::Task<void> reportRun =
        AnalyticsService::leakTestRun(leakTestStatusName(overall), leakTestStatusName(status.ipv4Result.status),
                                      leakTestStatusName(status.ipv6Result.status),
                                      leakTestStatusName(status.dnsResult.status));
    co_await std::move(reportRun);
    // The leak report follows the run report and shares its try block: if the run report throws,
    // the leak report is not sent.
    if (overall == LeakTestStatus::leaking) {
      platform::Task<void> reportLeak = AnalyticsService::leakDetected(names);
      co_await std::move(reportLeak);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Reporting is best effort: a failed report changes nothing on the card.
  (void)failure;
}

void VpnStatusLeakSection::showLeakTestInfoDialog(Gtk::Widget& context) {
  auto* overlay = platform::Overlay::maybeOf(context);
  // Without an overlay around the context there is nowhere to place the dialog, so the call ends
  // without showing anything.
  if (!overlay) return;
  platform::ModalOptions options;
  options.name = kGuideName;
  // The guide is a managed widget, so its lifetime follows the container it is put into. Its Got
  // it button closes the dialog through the overlay as well.
  overlay->openDialog(Gtk::manage(new LeakTestGuide(context)), options);
}

}  // namespace nelvo
