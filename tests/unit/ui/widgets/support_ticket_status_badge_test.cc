#include "ui/widgets/support_ticket_status_badge.h"

#include <gtest/gtest.h>

#include "core/themes/premium_ui_tokens.h"
#include "l10n/app_localizations.h"

using namespace nelvo;

namespace {

TEST(SupportTicketStatusStyleTest, PicksTheFirstMatchingRow) {
  const AppLocalizations& l = AppLocalizations::forLocale("en");
  using S = SupportTicketStatusStyle;
  struct Case {
    const char* status;
    S style;
  };
  for (const Case& c : std::vector<Case>{
           {"Needs-Response", {S::kBlue, "info_outline", "Awaiting Response"}},
           {"waiting_on_user", {S::kBlue, "info_outline", "Awaiting Response"}},
           {"In-Progress", {PremiumUiTokens::kAttentionAmber, "autorenew", "Processing"}},
           {"pending", {PremiumUiTokens::kAttentionAmber, "autorenew", "Processing"}},
           {" closed ", {S::kSlate, "lock_outline", "Closed"}},
           {"DONE", {PremiumUiTokens::kSuccessGreen, "check_circle_outline", "Resolved"}},
           {"new", {S::kBlue, "mark_chat_unread", "Open"}},
           {"on hold", {S::kBlue, "info_outline", "On Hold"}},
           {"  ESCALATED   to  tier-2 ", {S::kBlue, "info_outline", "Escalated To Tier-2"}},
           {"", {S::kBlue, "info_outline", "Open"}},  // the open text, not the open icon
           {"   ", {S::kBlue, "info_outline", "Open"}},
           {"ÉTÉ suspendu", {S::kBlue, "info_outline", "Été Suspendu"}},
       }) {
    EXPECT_EQ(S::forStatus(c.status, l), c.style) << '"' << c.status << '"';
  }
  // The labels come from the catalogue of the language.
  EXPECT_EQ(S::forStatus("done", AppLocalizations::forLocale("de")).label,
            AppLocalizations::forLocale("de").supportStatusResolved());
}

}  // namespace
