#pragma once
// Figures against their targets: each line prints the figure, its target and
// PASS or MISS; the program's exit status is non-zero once one missed, so a
// run that misses fails wherever it runs.
#include <cstdarg>
#include <cstdio>
#include <string>

namespace nelvo::bench {

// printf into a string, for the figures printed beside a gated one.
inline std::string format(const char* pattern, ...) {
  char buffer[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  return buffer;
}

class Gates {
 public:
  // "<what>: <value> <unit> (target <= <target> <unit>) PASS|MISS"
  bool atMost(const std::string& what, double value, double target, const char* unit, int decimals = 1,
              const std::string& beside = "") {
    return line(what, value, "<=", target, unit, decimals, beside, value <= target);
  }
  bool below(const std::string& what, double value, double target, const char* unit, int decimals = 1,
             const std::string& beside = "") {
    return line(what, value, "<", target, unit, decimals, beside, value < target);
  }
  bool atLeast(const std::string& what, double value, double target, const char* unit, int decimals = 1,
               const std::string& beside = "") {
    return line(what, value, ">=", target, unit, decimals, beside, value >= target);
  }
  bool above(const std::string& what, double value, double target, const char* unit, int decimals = 1,
             const std::string& beside = "") {
    return line(what, value, ">", target, unit, decimals, beside, value > target);
  }
  // A condition with no figure (the run itself failed, a state was not
  // reached): counts as a miss when false.
  bool check(const std::string& what, bool ok) {
    std::printf("%s: %s\n", what.c_str(), ok ? "PASS" : "MISS");
    std::fflush(stdout);
    missed_ = missed_ || !ok;
    return ok;
  }
  bool missed() const { return missed_; }
  // Prints the verdict; the status to return from main.
  int finish(const char* program) const {
    std::printf("%s: %s\n", program, missed_ ? "MISS (at least one figure missed its target)" : "PASS");
    return missed_ ? 1 : 0;
  }

 private:
  bool line(const std::string& what, double value, const char* op, double target, const char* unit, int decimals,
            const std::string& beside, bool ok) {
    const char* gap = *unit ? " " : "";
    std::printf("%s: %.*f%s%s (target %s %.*f%s%s)%s%s %s\n", what.c_str(), decimals, value, gap, unit, op,
                decimals, target, gap, unit, beside.empty() ? "" : ", ", beside.c_str(), ok ? "PASS" : "MISS");
    std::fflush(stdout);
    missed_ = missed_ || !ok;
    return ok;
  }
  bool missed_ = false;
};

}  // namespace nelvo::bench
