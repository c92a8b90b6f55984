#pragma once
// GTK's warnings in the ui tests. Every message still reaches the default
// output. A box drawn at a size GTK never gave it ("Drawing a gadget with
// negative dimensions") fails the test that drew it: its background and
// border were left out of the picture, and the program prints the warning on
// every frame.
#include <string>
#include <vector>

namespace nelvo::uitest {

// The warnings logged while one log lives.
class GtkWarningLog {
 public:
  GtkWarningLog();
  ~GtkWarningLog();
  GtkWarningLog(const GtkWarningLog&) = delete;
  GtkWarningLog& operator=(const GtkWarningLog&) = delete;
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  friend struct GtkWarningWriter;
  std::vector<std::string> warnings_;
};

}  // namespace nelvo::uitest
