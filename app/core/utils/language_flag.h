#pragma once
// The flag picture of each language of the catalogue.
#include <string>

namespace nelvo {

class LanguageFlag {
 public:
  // The vector asset of the language's flag ("en" gives the US flag); any
  // code outside the six languages, also an upper-case one, gives the "en" flag.
  static std::string assetPath(const std::string& languageCode);
  // The same flag as a bitmap made at build time for the onboarding language
  // step, where it is drawn at 28 x 20 and covers its box ("<name>@2x.png"
  // beside it for a doubled screen).
  static std::string stepPicturePath(const std::string& languageCode);
};

}  // namespace nelvo
