#pragma once
// Names a link for analytics without its query or fragment, so that tokens and
// codes carried in links never reach an event.
#include <string>

namespace nelvo {

class DeepLinkSanitizer {
 public:
  // "" for a blank link; scheme://host[:port]path for a link with a scheme;
  // the text before the first "?" (then "#") for one without; "invalid" when
  // the link does not parse.
  static std::string analyticsTarget(const std::string& link);
};

}  // namespace nelvo
