/*
 * Gives each start intent its wire word, which the printable form reuses behind a prefix.
 */
#include "core/models/session_start_intent.h"

namespace nelvo {

std::string sessionStartIntentWire(SessionStartIntent intent) {
  switch (intent) {
    case SessionStartIntent::connect:
      return "connect";
    case SessionStartIntent::switch_:
      return "switch";
    case SessionStartIntent::failover:
      return "failover";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "connect";
}

std::string toString(SessionStartIntent intent) { return "SessionStartIntent." + sessionStartIntentWire(intent); }

}  // namespace nelvo
