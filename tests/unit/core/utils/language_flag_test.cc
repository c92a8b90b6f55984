// The flag asset of each catalogue language.
#include <gtest/gtest.h>

#include "core/utils/language_flag.h"

namespace nelvo {
namespace {

// Codes match exactly, with no change of case, trimming or cutting at "_": "DE", "de " and "de_DE"
// all get the US flag, though "de" has its own. Arabic maps to `flag_sa.svg`, so the file name
// can't be built from the code.
TEST(LanguageFlagTest, EachLanguageHasItsFlagAndEveryOtherCodeTheUsFlag) {
  const std::pair<const char*, const char*> cases[] = {
      {"en", "assets/icons/flag_us.svg"}, {"es", "assets/icons/flag_es.svg"}, {"fr", "assets/icons/flag_fr.svg"},
      {"de", "assets/icons/flag_de.svg"}, {"ar", "assets/icons/flag_sa.svg"}, {"ru", "assets/icons/flag_ru.svg"},
      {"EN", "assets/icons/flag_us.svg"}, {"DE", "assets/icons/flag_us.svg"}, {"it", "assets/icons/flag_us.svg"},
      {"", "assets/icons/flag_us.svg"},   {"de ", "assets/icons/flag_us.svg"}, {"de_DE", "assets/icons/flag_us.svg"},
  };
  for (const auto& [code, asset] : cases) EXPECT_EQ(LanguageFlag::assetPath(code), asset) << "'" << code << "'";
}

}  // namespace
}  // namespace nelvo
