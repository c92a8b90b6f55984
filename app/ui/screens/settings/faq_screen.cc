/*
 * Shows the questions and answers as rows that open and close one by one, followed by a button to
 * the support tickets. The texts are kept as pointers to catalogue methods and are read anew on
 * each rebuild, so a language change needs no other data. The one state that lasts is open_, a
 * flag per entry; toggle flips a flag and rebuild makes the whole content again from the flags.
 * Entries are numbered straight through both lists, and that number ties together the flag, the
 * widget names and the tap.
 */
#include "ui/screens/settings/faq_screen.h"

#include <gtkmm/scrolledwindow.h>

#include "core/themes/premium_ui_tokens.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/async/spawn.h"
#include "platform/ui/child_removal.h"
#include "platform/ui/images.h"
#include "platform/ui/navigator.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/settings/support_tickets_screen.h"
#include "ui/widgets/clickable_widget.h"

namespace nelvo {

using FaqInk = PremiumUiTokens;

namespace {

using FaqText = std::string (AppLocalizations::*)() const;

// Holds pointers to AppLocalizations methods instead of strings: the static lists are made once,
// yet each rebuild can call the methods on the catalogue then in use.
struct FaqPair {
  FaqText question;
  FaqText answer;
};

// These six pairs take places 0 to 5. Their order decides the numbers in the row names and which
// flag in open_ belongs to which question.
const std::vector<FaqPair>& faqGeneral() {
  static const std::vector<FaqPair> list = {
      {&AppLocalizations::faqQ1, &AppLocalizations::faqA1}, {&AppLocalizations::faqQ3, &AppLocalizations::faqA3},
      {&AppLocalizations::faqQ5, &AppLocalizations::faqA5}, {&AppLocalizations::faqQ6, &AppLocalizations::faqA6},
      {&AppLocalizations::faqQ7, &AppLocalizations::faqA7}, {&AppLocalizations::faqQ8, &AppLocalizations::faqA8},
  };
  return list;
}

// These eight pairs take places 6 to 13. Together with the six general ones they must come to
// kEntries, 14, because rebuild reads open_ by place without a range check: a fifteenth pair would
// read past its end.
const std::vector<FaqPair>& faqSettings() {
  static const std::vector<FaqPair> list = {
      {&AppLocalizations::faqKillSwitchQ, &AppLocalizations::faqKillSwitchA},
      {&AppLocalizations::faqProtectSwitchesQ, &AppLocalizations::faqProtectSwitchesA},
      {&AppLocalizations::faqAdGuardDnsQ, &AppLocalizations::faqAdGuardDnsA},
      {&AppLocalizations::faqVpnStatusQ, &AppLocalizations::faqVpnStatusA},
      {&AppLocalizations::faqBatteryQ, &AppLocalizations::faqBatteryA},
      {&AppLocalizations::faqPrivacyDataQ, &AppLocalizations::faqPrivacyDataA},
      {&AppLocalizations::faqVpnProfilesQ, &AppLocalizations::faqVpnProfilesA},
      {&AppLocalizations::faqPerformanceQ, &AppLocalizations::faqPerformanceA},
  };
  return list;
}

}  // namespace

// Builds the frame once; everything inside content_ is left to rebuild. The title belongs to the
// frame, so the language callback has to set it separately before it rebuilds the rest.
FaqScreen::FaqScreen(Gtk::Widget& context, std::function<void()> openSupport)
    : Screen(kName, &context, Gtk::ORIENTATION_VERTICAL, 0), openSupport_(std::move(openSupport)) {
  content_ = column(0);
  content_->set_margin_start(platform::spacing::kLarge);
  content_->set_margin_end(platform::spacing::kLarge);
  content_->set_margin_top(platform::spacing::kLarge);
  content_->set_margin_bottom(platform::spacing::kExtraLarge);
  auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->add(*content_);
  PremiumSettingsScaffoldFields fields;
  fields.title = l10n().faqTitle();
  fields.body = scroll;
  auto* page = Gtk::manage(new PremiumSettingsScaffold(std::move(fields)));
  pack_start(*page, Gtk::PACK_EXPAND_WIDGET);
  followLanguage([this, page] {
    page->setTitle(l10n().faqTitle());
    rebuild();
  });
  show_all();
  rebuild();
}

// A place outside 0 to 13 counts as closed, so the flag is read only after both bounds have been
// checked.
bool FaqScreen::expanded(int index) const { return index >= 0 && index < kEntries && open_[index]; }

// Flips the flag of one entry and leaves the others alone, so several answers can be open
// together. A place out of range changes nothing and causes no rebuild.
void FaqScreen::toggle(int index) {
  if (index < 0 || index >= kEntries) return;
  open_[index] = !open_[index];
  rebuild();
}

// Empties content_ and fills it again from top to bottom: header, general questions, settings
// questions, contact panel. Colours and texts are read here, so each run picks up the current
// theme and language. Nothing may keep a pointer to a widget made here, since the next run
// replaces it.
void FaqScreen::rebuild() {
  platform::removeAllChildren(*content_);
  const AppLocalizations& l = l10n();
  const bool dark = FaqInk::isDark(*this);

  auto mascotBeside = [&](const char* asset, Gtk::Widget* texts) {
    auto* line = row(platform::spacing::kMedium);
    auto* mascot = Gtk::manage(new platform::ImageView(asset));
    mascot->set_size_request(56, 56);
    mascot->set_valign(Gtk::ALIGN_CENTER);
    line->pack_start(*mascot, Gtk::PACK_SHRINK);
    line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    return line;
  };

  auto* headTexts = column(4);
  headTexts->pack_start(*kitTextLabel(l.faqTitle(), kitTextStyle(20, 700, FaqInk::textPrimary(dark))), Gtk::PACK_SHRINK);
  headTexts->pack_start(*kitTextLabel(l.faqLede(), kitTextStyle(13, 400, FaqInk::textSecondary(dark))), Gtk::PACK_SHRINK);
  auto* header = Gtk::manage(new SettingsPanel(mascotBeside("assets/onboarding/mascot/calm.png", headTexts), 16));
  header->set_name(kHeaderName);
  content_->pack_start(*header, Gtk::PACK_SHRINK);

  // Lives outside the lambda on purpose: it goes on counting from the first list into the second.
  // The third settings question has i = 2 but index 8, and so uses open_[8] and the name suffix 8.
  int index = 0;
  auto questions = [&](const std::vector<FaqPair>& pairs, const char* name) {
    auto* rows = column(0);
    for (std::size_t i = 0; i < pairs.size(); ++i, ++index) {
      // A divider goes before each row but the first of its list, so no panel starts or ends with
      // a line.
      if (i > 0) {
        auto* divider = Gtk::manage(new SettingsDivider());
        divider->set_name(kDividerName);
        rows->pack_start(*divider, Gtk::PACK_SHRINK);
      }
      // A copy for the tap callback. index itself is a local of rebuild and keeps moving, so a
      // callback must hold the number its own row had.
      const int at = index;
      auto* entry = column(8);
      entry->set_margin_start(16);
      entry->set_margin_end(16);
      entry->set_margin_top(14);
      entry->set_margin_bottom(14);
      auto* line = row(platform::spacing::kSmall);
      line->pack_start(*kitTextLabel((l.*pairs[i].question)(), kitTextStyle(15, 600, FaqInk::textPrimary(dark))),
                       Gtk::PACK_EXPAND_WIDGET);
      auto* chevron = Gtk::manage(new KitIcon(open_[at] ? "expand_less" : "expand_more", FaqInk::textSecondary(dark), 22));
      chevron->set_valign(Gtk::ALIGN_CENTER);
      line->pack_start(*chevron, Gtk::PACK_SHRINK);
      entry->pack_start(*line, Gtk::PACK_SHRINK);
      // The answer widget exists just while its entry is open; a closed entry has no hidden label.
      if (open_[at]) {
        auto* answer = kitTextLabel((l.*pairs[i].answer)(), kitTextStyle(14, 400, FaqInk::textSecondary(dark)),
                                    kAnswerPrefix + std::to_string(at));
        entry->pack_start(*answer, Gtk::PACK_SHRINK);
      }
      auto* tap = Gtk::manage(new ClickableWidget(entry, [this, at] { toggle(at); }));
      tap->set_name(kRowPrefix + std::to_string(at));
      rows->pack_start(*tap, Gtk::PACK_SHRINK);
    }
    auto* panel = Gtk::manage(new SettingsPanel(rows, 0));
    panel->set_name(name);
    return panel;
  };

  auto* general = questions(faqGeneral(), kGeneralName);
  general->set_margin_top(14);
  content_->pack_start(*general, Gtk::PACK_SHRINK);
  auto* section = kitTextLabel(l.faqSettingsSection(), kitTextStyle(13, 700, FaqInk::textSecondary(dark)));
  section->set_margin_top(18);
  section->set_margin_bottom(8);
  section->set_margin_start(4);
  content_->pack_start(*section, Gtk::PACK_SHRINK);
  content_->pack_start(*questions(faqSettings(), kSettingsName), Gtk::PACK_SHRINK);

  auto* contact = column(platform::spacing::kMedium);
  contact->pack_start(
      *mascotBeside("assets/onboarding/mascot/wink.png",
                    kitTextLabel(l.faqStillStuck(), kitTextStyle(15, 600, FaqInk::textPrimary(dark)))),
      Gtk::PACK_SHRINK);
  // A given openSupport_ takes precedence. Without one the ticket list is pushed on the navigator
  // found above this screen, and when there is no navigator the tap has no effect.
  auto* button = Gtk::manage(new SettingsPrimaryButton({l.faqContactSupport(), "support_agent", [this] {
                                                          if (openSupport_) {
                                                            openSupport_();
                                                            return;
                                                          }
                                                          if (auto* navigator = platform::Navigator::maybeOf(*this))
                                                            platform::spawn(navigator->push(platform::namedPageRoute(
                                                                [] { return makeSupportTicketsScreen(std::nullopt); },
                                                                SupportTicketsScreen::kRouteName)));
                                                        }}));
  button->set_name(kContactButtonName);
  contact->pack_start(*button, Gtk::PACK_SHRINK);
  auto* contactPanel = Gtk::manage(new SettingsPanel(contact, 16));
  contactPanel->set_name(kContactName);
  contactPanel->set_margin_top(18);
  content_->pack_start(*contactPanel, Gtk::PACK_SHRINK);
  content_->show_all();
}

// Needs the root navigator's context and returns null while there is none, so the caller has to be
// ready for null. openSupport is not passed, so the contact button uses the navigator.
Gtk::Widget* makeFaqScreen() {
  Gtk::Widget* context = rootNavigatorKey().currentContext();
  if (!context) return nullptr;
  return Gtk::manage(new FaqScreen(*context));
}

}  // namespace nelvo
