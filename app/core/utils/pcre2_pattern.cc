/*
 * Compiles a pattern once in the constructor and reports each match as plain offsets. Setup errors
 * end the process in the constructor, while errors during matching come back from find as a
 * result. The matches of one thread share a single match block, so find copies the offsets into
 * the caller's Match before another search can overwrite them.
 */
#include "core/utils/pcre2_pattern.h"

// Must stand before pcre2.h: it maps the generic names to the 8-bit functions, in line with the
// pcre2_code_8 pointer in the class.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace nelvo {

namespace {

struct MatchDataFree {
  void operator()(pcre2_match_data* md) const { pcre2_match_data_free(md); }
};

// One match block per thread, large enough for every pattern of the program.
pcre2_match_data* threadMatchData() {
  thread_local std::unique_ptr<pcre2_match_data, MatchDataFree> md(
      pcre2_match_data_create(Pcre2Pattern::kMaxGroups, nullptr));
  return md.get();
}

}  // namespace

Pcre2Pattern::Pcre2Pattern(const char* pattern, bool caseless) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, caseless ? PCRE2_CASELESS : 0,
                        &err, &offset, nullptr);
  if (!code_) {
    PCRE2_UCHAR msg[256];
    pcre2_get_error_message(err, msg, sizeof msg);
    std::fprintf(stderr, "text pattern does not compile at %zu: %s\n  %s\n", static_cast<size_t>(offset),
                 reinterpret_cast<char*>(msg), pattern);
    std::abort();
  }
  std::uint32_t captures = 0;
  pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &captures);
  // The count leaves out group 0, hence the + 1: 15 capturing groups just fit the 16 slots, 16 end
  // the process.
  if (captures + 1 > static_cast<std::uint32_t>(kMaxGroups)) {
    std::fprintf(stderr, "text pattern has too many groups: %s\n", pattern);
    std::abort();
  }
  jit_ = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) == 0;
}

Pcre2Pattern::~Pcre2Pattern() { pcre2_code_free(code_); }

Pcre2Pattern::Result Pcre2Pattern::find(std::string_view text, std::size_t start, Match& out) const {
  // A start equal to the size still goes to the engine, since a pattern may match empty at the
  // end.
  if (start > text.size()) return Result::none;
  pcre2_match_data* md = threadMatchData();
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  // JIT code runs the same pattern; pcre2_match falls back to the interpreter
  // by itself when JIT compilation failed.
  const int rc = pcre2_match(code_, subject, text.size(), start, 0, md, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return Result::none;
  if (rc < 0) return Result::failed;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  // rc is the highest group set plus one: (a)|(b) gives 2 on "a", and 3 on "b" with group 1 unset.
  const int groups = rc == 0 ? kMaxGroups : rc;
  out.groups = groups;
  for (int i = 0; i < groups; ++i) {
    out.offsets[2 * i] = ov[2 * i] == PCRE2_UNSET ? Match::npos : ov[2 * i];
    out.offsets[2 * i + 1] = ov[2 * i + 1] == PCRE2_UNSET ? Match::npos : ov[2 * i + 1];
  }
  return Result::found;
}

std::optional<Pcre2Pattern::Match> Pcre2Pattern::first(std::string_view text) const {
  Match m;
  if (find(text, 0, m) != Result::found) return std::nullopt;
  return m;
}

}  // namespace nelvo
