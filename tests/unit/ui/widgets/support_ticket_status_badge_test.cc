/*
 * Checks how a raw status string becomes a colour, an icon and a localised label. Matching ignores
 * case, outer blanks and the choice of hyphen or underscore; a status that matches no row gets the
 * blue info style and its own text, tidied and capitalised word by word.
 */
#include "ui/widgets/support_ticket_status_badge.h"

#include <gtest/gtest.h>

#include "core/themes/premium_ui_tokens.h"
#include "l10n/app_localizations.h"
#include "ui/components/kit_icon.h"

namespace nelvo {

namespace {

TEST(SupportTicketStatusStyleTest, PicksTheFirstMatchingRow) {
  const AppLocalizations& l = AppLocalizations::forLocale("en");
  using S = SupportTicketStatusStyle;
  struct Case {
    const char* status;
    // The whole style is compared, since blue and "info" are shared by the awaiting row and the
    // fallback and the label alone separates them.
    S style;
  };
  for (const Case& c : std::vector<Case>{
           {"Needs-Response", {S::kBlue, "info", "Awaiting Response"}},
           {"waiting_on_user", {S::kBlue, "info", "Awaiting Response"}},
           {"In-Progress", {PremiumUiTokens::kAttentionAmber, "autorenew", "Processing"}},
           {"pending", {PremiumUiTokens::kAttentionAmber, "autorenew", "Processing"}},
           {" closed ", {S::kSlate, "lock", "Closed"}},
           {"DONE", {PremiumUiTokens::kSuccessGreen, "check_circle", "Resolved"}},
           {"new", {S::kBlue, "chat_unread", "Open"}},
           {"on hold", {S::kBlue, "info", "On Hold"}},
           {"  ESCALATED   to  tier-2 ", {S::kBlue, "info", "Escalated To Tier-2"}},
           {"", {S::kBlue, "info", "Open"}},  // the open text, not the open icon
           {"   ", {S::kBlue, "info", "Open"}},
           {"ÉTÉ suspendu", {S::kBlue, "info", "Été Suspendu"}},
       }) {
    EXPECT_EQ(S::forStatus(c.status, l), c.style) << '"' << c.status << '"';
    // Guards against a style naming an icon that the kit does not have, which comparing strings
    // would not reveal.
    EXPECT_TRUE(KitIcon::known(c.style.icon)) << c.style.icon;
  }
  // The labels come from the catalogue of the language.
  EXPECT_EQ(S::forStatus("done", AppLocalizations::forLocale("de")).label,
            AppLocalizations::forLocale("de").supportStatusResolved());
}

}  // namespace

}  // namespace nelvo
