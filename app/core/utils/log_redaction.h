#pragma once
// Removes secrets, personal data and server names from a log text before it
// is written anywhere. Patterns are compiled once with PCRE2 (JIT where the
// machine supports it), each when a text first needs it; one call costs a few
// microseconds on a typical line.
//
// A key is secret when a secret word stands anywhere in its name
// ("password_confirmation", "secret_key", "access_token", "clientSecret",
// "code_verifier"); its value goes whether it is written as key=value,
// key: value, a JSON pair, quoted with escapes, after stacked secret keys or
// as a URL parameter. "Bearer" tokens are removed wherever they appear, and
// PEM blocks and inline key blocks of VPN profiles are removed whole. A text
// without anything sensitive comes out unchanged.
#include <string>
#include <string_view>

namespace nelvo {

class LogRedaction {
 public:
  // All rules in order, then the URL parameter pass.
  static std::string sanitize(std::string_view text);
  // Blanks the values of sensitive query and fragment parameters inside URLs.
  static std::string redactSensitiveQueryParamsInUrls(std::string_view text);
  // Outside text (a place name from a public service) made safe to put
  // inside one log line: line breaks, tabs and other control characters
  // become visible escapes ("\n", "\x1B", "\u0085"), so the text cannot
  // start a line of its own. Everything else stays.
  static std::string escapeControlCharacters(std::string_view text);
  // A server's name as every log line writes it: the place is replaced by
  // "[REDACTED_SERVER]", the way the redaction treats a name after
  // "server=" or "Connected to"; only the server's number after the place
  // stays ("Frankfurt #3" -> "[REDACTED_SERVER] #3", "New York #2" ->
  // "[REDACTED_SERVER] #2", "Tokyo" -> "[REDACTED_SERVER]").
  static std::string serverName(std::string_view name);
  // True when the pattern engine compiled the rules to machine code.
  static bool jitEnabled();
};

}  // namespace nelvo
