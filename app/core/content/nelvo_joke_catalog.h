#pragma once
// The built-in jokes of the main screen's speech bubble and the joke shown
// now, shared by the whole process. The jokes are English in every language
// of the interface.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace nelvo {

class NelvoJokeCatalog {
 public:
  static constexpr std::size_t kCount = 80;
  static const std::array<const char*, kCount>& jokes();

  // The current joke; without one, a fresh pick.
  static std::string current();
  // Another built-in joke than the last pick, made current.
  static std::string pickNew();
  // Makes a joke from elsewhere current (trimmed; blank text is ignored).
  static void remember(const std::string& text);

  // Tests: a source of whole numbers in [0, bound) instead of the process's
  // generator (empty restores it), and a fresh start (no current, no last pick).
  static void setRandomForTesting(std::function<std::size_t(std::size_t bound)> random);
  static void resetForTesting();
  static int lastIndex();
};

}  // namespace nelvo
