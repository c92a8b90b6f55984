#pragma once
// Repair of place names that were sent as UTF-8 but read as Latin-1 by a
// public service ("MÃ¼nchen" for "München").
#include <string>
#include <string_view>

namespace nelvo {

class TextEncodingUtils {
 public:
  // The repaired text, or `text` itself when no repair applies. A text that
  // holds none of the tell-tale sequences is handed back without any
  // allocation, so every displayed place name can go through here.
  //
  // The repair reads every character as one Latin-1 byte and those bytes as
  // UTF-8. It is taken only when those bytes are well-formed UTF-8: a genuine
  // "Århus" or "Ängelholm" (a lone lead byte followed by an ASCII letter)
  // comes back unchanged instead of losing its first letter.
  static std::string repairUtf8Mojibake(std::string text);

 private:
  // True when the text holds "Ã", "Ä", "Å", "â€" or "ï¿½".
  static bool _looksLikeUtf8Mojibake(std::string_view text);
  // True when `candidate` holds more of "Ã", "Ä", "â€" and "ï¿½" (each
  // counted once) than `input`.
  static bool _looksWorse(std::string_view candidate, std::string_view input);
};

}  // namespace nelvo
