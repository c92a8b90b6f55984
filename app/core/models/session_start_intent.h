#pragma once
// Why a session lease is started: a user's connect, a connect made by a
// server switch, or a connect to another server after a switch failed.
#include <string>

namespace nelvo {

enum class SessionStartIntent { connect, switch_, failover };

// "connect", "switch", "failover": the value sent as "start_intent".
std::string sessionStartIntentWire(SessionStartIntent intent);
// "SessionStartIntent.connect", "SessionStartIntent.switch", ...
std::string toString(SessionStartIntent intent);

}  // namespace nelvo
