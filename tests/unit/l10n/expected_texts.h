/*
 * Declares the tables of expected texts for the catalogue tests: plain English texts by key, and
 * templates and fixed texts by key and language.
 */
#pragma once
#include <string>
#include <vector>

namespace nelvo::l10n_test {

struct ExpectedText {
  std::string key;
  std::string text;
};

struct ExpectedTemplate {
  std::string key;
  std::string language;
  std::string text;  // parameters as {name}
};

extern const std::vector<ExpectedText> kExpectedEnglish;
extern const std::vector<ExpectedTemplate> kExpectedTemplates;
extern const std::vector<ExpectedTemplate> kFixedTexts;

}  // namespace nelvo::l10n_test
