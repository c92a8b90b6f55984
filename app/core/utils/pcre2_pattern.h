#pragma once
// A compiled PCRE2 pattern (8-bit, JIT where the machine supports it) for
// the per-line text rules of the application. Patterns are program constants:
// one that does not compile is a programming error and ends the process with
// a message naming the offset.
//
// Matching is safe from any thread: the match data lives per thread.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

typedef struct pcre2_real_code_8 pcre2_code_8;

namespace nelvo {

class Pcre2Pattern {
 public:
  static constexpr int kMaxGroups = 16;

  struct Match {
    // Offsets of group i (0 = whole match); unset groups have begin == npos.
    std::array<std::size_t, 2 * kMaxGroups> offsets{};
    int groups = 0;
    std::size_t begin() const { return offsets[0]; }
    std::size_t end() const { return offsets[1]; }
    bool has(int group) const { return group < groups && offsets[2 * group] != npos; }
    std::string_view group(std::string_view text, int g) const {
      return has(g) ? text.substr(offsets[2 * g], offsets[2 * g + 1] - offsets[2 * g]) : std::string_view();
    }
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  };

  enum class Result { found, none, failed };

  explicit Pcre2Pattern(const char* pattern, bool caseless = false);
  ~Pcre2Pattern();
  Pcre2Pattern(const Pcre2Pattern&) = delete;
  Pcre2Pattern& operator=(const Pcre2Pattern&) = delete;

  // First match starting at or after `start`. `failed` when the engine gave
  // up (match, depth or JIT stack limit): callers that protect data must then
  // treat the rest of the text as unsafe.
  Result find(std::string_view text, std::size_t start, Match& out) const;
  // The first match in `text`, for checks where an engine give-up simply
  // counts as no match (short texts, nothing to protect).
  std::optional<Match> first(std::string_view text) const;
  bool matches(std::string_view text) const { return first(text).has_value(); }
  bool jit() const { return jit_; }

 private:
  pcre2_code_8* code_ = nullptr;
  bool jit_ = false;
};

}  // namespace nelvo
