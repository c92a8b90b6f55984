/*
 * Checks how the dialog turns an optional server label into its title. A missing or blank label
 * gives the general sentence; any other label is trimmed, shortened if too long, and placed inside
 * the localised sentence between the Unicode isolate marks U+2068 and U+2069, which keep its text
 * direction from disturbing the words around it.
 */
#include "ui/widgets/catalog_server_removed_dialog.h"

#include <gtest/gtest.h>

#include "l10n/app_localizations.h"

namespace nelvo {
using Dialog = CatalogServerRemovedDialog;

namespace {

TEST(CatalogServerRemovedDialogTest, TitleForEachLabel) {
  const AppLocalizations& en = AppLocalizations::forLocale("en");
  struct Case {
    std::optional<std::string> label;
    std::string title;
  };
  // Sixty characters exceed the limit: 47 are kept and an ellipsis makes the 48th.
  const std::string long60(60, 'x');
  for (const Case& c : std::vector<Case>{
           {std::nullopt, "That server isn't available"},
           {"", "That server isn't available"},
           {" \t  ", "That server isn't available"},
           {"  Germany · Berlin  ", "Removed \u2068Germany · Berlin\u2069 from your list"},
           {"<b>Lab</b> & co", "Removed \u2068<b>Lab</b> & co\u2069 from your list"},
           {long60, "Removed \u2068" + std::string(47, 'x') + "…\u2069 from your list"},
       })
    EXPECT_EQ(Dialog::titleFor(c.label, en), c.title) << c.label.value_or("(none)");
  // Other languages place the label in their own word order.
  const AppLocalizations& de = AppLocalizations::forLocale("de");
  EXPECT_EQ(Dialog::titleFor(std::string(" Wien "), de), de.catalogRemovedTitleNamed("\u2068Wien\u2069"));
}

}  // namespace

}  // namespace nelvo
