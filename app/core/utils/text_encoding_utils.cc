#include "core/utils/text_encoding_utils.h"

#include <glib.h>

#include <array>

namespace nelvo {

namespace {

// The UTF-8 forms of what UTF-8 bytes look like when read as Latin-1.
constexpr std::string_view kCapitalATilde = "\xC3\x83";     // Ã
constexpr std::string_view kCapitalADiaeresis = "\xC3\x84";  // Ä
constexpr std::string_view kCapitalARing = "\xC3\x85";       // Å
constexpr std::string_view kEuroLead = "\xC3\xA2\xE2\x82\xAC";  // â€
constexpr std::string_view kReplacementRead = "\xC3\xAF\xC2\xBF\xC2\xBD";  // ï¿½

constexpr std::array<std::string_view, 5> kDetection = {kCapitalATilde, kCapitalADiaeresis, kCapitalARing, kEuroLead,
                                                        kReplacementRead};
// "Å" is left out: it starts many genuine names.
constexpr std::array<std::string_view, 4> kComparison = {kCapitalATilde, kCapitalADiaeresis, kEuroLead,
                                                         kReplacementRead};

int comparisonCount(std::string_view text) {
  int count = 0;
  for (auto seq : kComparison)
    if (text.find(seq) != std::string_view::npos) ++count;
  return count;
}

}  // namespace

bool TextEncodingUtils::_looksLikeUtf8Mojibake(std::string_view text) {
  for (auto seq : kDetection)
    if (text.find(seq) != std::string_view::npos) return true;
  return false;
}

bool TextEncodingUtils::_looksWorse(std::string_view candidate, std::string_view input) {
  return comparisonCount(candidate) > comparisonCount(input);
}

std::string TextEncodingUtils::repairUtf8Mojibake(std::string text) {
  if (text.empty() || !_looksLikeUtf8Mojibake(text)) return text;
  // Every character as one Latin-1 byte; a character above U+00FF (or a text
  // that is not UTF-8 itself) has no such byte and the text stays.
  if (!g_utf8_validate_len(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  std::string bytes;
  bytes.reserve(text.size());
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c > 0xFF) return text;
    bytes += static_cast<char>(c);
  }
  // Those bytes as UTF-8. A malformed sequence means the input was a genuine
  // Latin-1-range name, not mojibake: keep it.
  if (!g_utf8_validate_len(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return text;
  if (bytes.empty() || bytes == text || _looksWorse(bytes, text)) return text;
  return bytes;
}

}  // namespace nelvo
