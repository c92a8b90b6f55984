/*
 * Maps a language code to its flag asset and derives the bitmap's path from it.
 */
#include "core/utils/language_flag.h"

#include <utility>

namespace nelvo {

namespace {

// "en" must stay first, since the fallback reads entry 0.
constexpr std::pair<const char*, const char*> kFlags[] = {
    {"en", "assets/icons/flag_us.svg"}, {"es", "assets/icons/flag_es.svg"}, {"fr", "assets/icons/flag_fr.svg"},
    {"de", "assets/icons/flag_de.svg"}, {"ar", "assets/icons/flag_sa.svg"}, {"ru", "assets/icons/flag_ru.svg"},
};

}  // namespace

std::string LanguageFlag::assetPath(const std::string& languageCode) {
  for (const auto& [code, asset] : kFlags)
    if (languageCode == code) return asset;
  return kFlags[0].second;
}

std::string LanguageFlag::stepPicturePath(const std::string& languageCode) {
  std::string path = assetPath(languageCode);
  // Relies on each asset ending in ".svg": "flag_de.svg" becomes "flag_de_28x20.png".
  path.replace(path.size() - 4, 4, "_28x20.png");
  return path;
}

}  // namespace nelvo
