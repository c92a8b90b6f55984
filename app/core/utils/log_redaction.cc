#include "core/utils/log_redaction.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace nelvo {

namespace {

// One compiled rule: a pattern, a replacement template ("$1" inserts a
// captured group, "$$" a dollar sign) and an optional cheap pre-check (the
// text must contain one of the listed bytes or the listed substring) that lets
// most lines skip the pattern entirely.
class Rule {
 public:
  Rule(const char* pattern, const char* replacement, bool caseless, const char* anyOf = nullptr,
       const char* contains = nullptr)
      : anyOf_(anyOf), contains_(contains) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    std::uint32_t options = caseless ? PCRE2_CASELESS : 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options, &err, &offset,
                          nullptr);
    if (!code_) {
      PCRE2_UCHAR msg[256];
      pcre2_get_error_message(err, msg, sizeof msg);
      std::fprintf(stderr, "log redaction: bad pattern at %zu: %s\n", static_cast<size_t>(offset),
                   reinterpret_cast<char*>(msg));
      std::abort();
    }
    jit_ = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) == 0;
    match_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    parseTemplate(replacement);
  }
  ~Rule() {
    pcre2_match_data_free(match_);
    pcre2_code_free(code_);
  }
  Rule(const Rule&) = delete;
  Rule& operator=(const Rule&) = delete;

  bool jit() const { return jit_; }

  // Replaces every match in `text`; leaves it untouched when nothing matches.
  void apply(std::string& text) const {
    if (!mayMatch(text)) return;
    std::string out;
    bool changed = false;
    PCRE2_SIZE start = 0;
    PCRE2_SIZE copied = 0;
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    const PCRE2_SIZE length = text.size();
    while (start <= length) {
      int rc = jit_ ? pcre2_jit_match(code_, subject, length, start, 0, match_, nullptr)
                    : pcre2_match(code_, subject, length, start, 0, match_, nullptr);
      if (rc <= 0) break;
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match_);
      if (!changed) {
        out.reserve(text.size() + 32);
        changed = true;
      }
      out.append(text, copied, ov[0] - copied);
      for (const auto& part : parts_) {
        if (part.group < 0) {
          out += part.literal;
        } else if (part.group < rc && ov[2 * part.group] != PCRE2_UNSET) {
          out.append(text, ov[2 * part.group], ov[2 * part.group + 1] - ov[2 * part.group]);
        }
      }
      copied = ov[1];
      if (ov[1] == ov[0]) {
        // An empty match: keep one character and move on.
        if (ov[1] >= length) break;
        out += text[ov[1]];
        copied = start = ov[1] + 1;
      } else {
        start = ov[1];
      }
    }
    if (!changed) return;
    out.append(text, copied, std::string::npos);
    text.swap(out);
  }

 private:
  struct Part {
    int group = -1;
    std::string literal;
  };

  bool mayMatch(const std::string& text) const {
    if (contains_ && text.find(contains_) == std::string::npos) return false;
    if (anyOf_ && text.find_first_of(anyOf_) == std::string::npos) return false;
    return true;
  }

  void parseTemplate(const char* t) {
    std::string literal;
    for (const char* p = t; *p; ++p) {
      if (*p == '$' && p[1] >= '0' && p[1] <= '9') {
        if (!literal.empty()) parts_.push_back({-1, std::exchange(literal, {})});
        parts_.push_back({p[1] - '0', {}});
        ++p;
      } else if (*p == '$' && p[1] == '$') {
        literal += '$';
        ++p;
      } else {
        literal += *p;
      }
    }
    if (!literal.empty()) parts_.push_back({-1, literal});
  }

  pcre2_code* code_ = nullptr;
  pcre2_match_data* match_ = nullptr;
  bool jit_ = false;
  std::vector<Part> parts_;
  const char* anyOf_;
  const char* contains_;
};

// Key names whose value is a secret. They match as the end of a longer name
// too ("vpn_password", "accessToken", "client_secret", "code_verifier").
#define SECRET_SUFFIX "(?:password|passwd|passphrase|pwd|pass|secret|api[-_]?key|private[-_]?key|token|verifier)"
#define PLACE_KEYS "(?:city|country|region|regionName|state|province|zip|timezone)"
#define COUNTRY_CODE_KEYS                                                                        \
  "(?:countryCodeIso2|country_code_iso2|country_code2|countryCode|country_code|countryIso|" \
  "country_iso|countryAlpha2|country_alpha2|cc)"
// A JSON string value: at least one character; escaped quotes stay inside.
#define JSON_STRING "\"(?:[^\"\\\\]|\\\\.)+\""

struct Rules {
  std::vector<std::unique_ptr<Rule>> sanitize;
  bool jit = true;

  Rules() {
    auto add = [this](const char* pattern, const char* replacement, bool caseless = true,
                      const char* anyOf = nullptr, const char* contains = nullptr) {
      sanitize.push_back(std::make_unique<Rule>(pattern, replacement, caseless, anyOf, contains));
      jit = jit && sanitize.back()->jit();
    };
    // Key material: PEM blocks (an unterminated one up to the end of the text)
    // and the inline key blocks of a VPN profile.
    add("(?s)-----BEGIN ([A-Za-z0-9 ]*)-----(?:.*?-----END [A-Za-z0-9 ]*-----|.*)", "-----BEGIN $1----- [REDACTED]",
        false, nullptr, "-----BEGIN ");
    add("(?s)<(key|tls-auth|tls-crypt|tls-crypt-v2|secret|pkcs12|auth-user-pass)>(?:.*?</\\1>|.*)",
        "<$1>[REDACTED]</$1>", true, "<");
    // 1: protect durations from the address rules.
    add("\\b(duration|uptime|elapsed)\\s*+([:=])\\s*+(\\d{1,2}:\\d{2}(?::\\d{2})?)",
        "$1$2 __KEEP_TIME__$3__END__", true, ":");
    // 2: bearer authorisation header.
    add("Authorization\\s*+:\\s*+Bearer\\s+\\S+", "Authorization: Bearer [REDACTED_TOKEN]", true, nullptr);
    // Bearer tokens anywhere else, and other authorisation schemes.
    add("\\bBearer\\s++(?!\\[REDACTED)[^\\s,;\"']+", "Bearer [REDACTED_TOKEN]");
    add("\\b(Authorization)(\"?)\\s*+[:=]\\s*+(\"?)(?!Bearer \\[REDACTED)(?!\\[REDACTED)[^\\s,;\"'][^\\r\\n,;\"]*",
        "$1$2: $3[REDACTED_TOKEN]");
    // 3: secret key, separator, value (quoted values whole).
    add("\\b(\\w*?" SECRET_SUFFIX ")\\s*+([:=])\\s*+(?:\"[^\"]*\"|'[^']*'|[^\\s,;]+)", "$1$2 [REDACTED]", true,
        ":=");
    // The session token openvpn receives in PUSH_REPLY ("auth-token <value>").
    add("\\b(auth-token(?:-user)?)\\s++(?!\\[REDACTED)[^\\s,;']+", "$1 [REDACTED]");
    // 4: JSON pair with a secret key.
    add("\"([\\w-]*?" SECRET_SUFFIX ")\"\\s*+:\\s*+" JSON_STRING, "\"$1\": \"[REDACTED]\"", true, "\"");
    // 5: coordinate key.
    add("\\b(lat(?:itude)?|lon(?:gitude)?|lng)\\s*+[:=]\\s*+-?\\d{1,3}\\.\\d+", "$1: [REDACTED_COORD]", true,
        ":=");
    // 6: e-mail address.
    add("\\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}\\b", "[REDACTED_EMAIL]", true, "@");
    // 7: IPv4 address.
    add("\\b(?:\\d{1,3}\\.){3}\\d{1,3}\\b", "[REDACTED_IP]", false, ".");
    // 8: IPv6 address.
    add("\\b(?:[0-9a-f]{1,4}:){3,7}[0-9a-f]{1,4}\\b|\\b[0-9a-f]{0,4}::[0-9a-f:]*\\b", "[REDACTED_IPv6]", true,
        ":");
    // 9: credentials inside a URL.
    add("\\b([a-z][a-z0-9+.-]*://)[^@\\s]+@", "$1[REDACTED]@", true, nullptr, "://");
    // 10: coordinate pair.
    add("\\b-?\\d{1,3}\\.\\d+\\s*+,\\s*+-?\\d{1,3}\\.\\d+\\b", "[REDACTED_COORDS]", false, ",");
    // 11, 12: location.
    add("Location\\s*+:\\s*+[^\\r\\n]*", "Location: [REDACTED_LOCATION]", true, ":");
    add("\\b(location|loc)\\s*+[:=]\\s*+(?!\\[REDACTED)[^,\\r\\n]+", "$1: [REDACTED_LOCATION]", true, ":=");
    // 13, 14: server names after "Connected to" / "Connecting to".
    add("(Connected)(\\s++)(to)(\\s++)(?!\\[REDACTED)[^\\s,;]+", "$1$2$3$4[REDACTED_SERVER]");
    add("(Connecting)(\\s++)(to)(\\s++)(?!\\[REDACTED)[^\\s,;]+", "$1$2$3$4[REDACTED_SERVER]");
    // 15: server key.
    add("\\b(server)\\s*+[:=]\\s*+(?!\\[REDACTED)[^\\s,;]+", "$1: [REDACTED_SERVER]", true, ":=");
    // 16, 17: place keys.
    add("\\b(" PLACE_KEYS ")\\s*+[:=]\\s*+(?!\\[REDACTED)[^,\\r\\n]+", "$1: [REDACTED_LOCATION]", true, ":=");
    add("\"(" PLACE_KEYS ")\"\\s*+:\\s*+" JSON_STRING, "\"$1\": \"[REDACTED_LOCATION]\"", true, "\"");
    // 18, 19: country-code keys.
    add("\\b(" COUNTRY_CODE_KEYS ")\\s*+[:=]\\s*+(?!\\[REDACTED)[^,\\r\\n]+", "$1: [REDACTED_COUNTRY_CODE]", true,
        ":=");
    add("\"(" COUNTRY_CODE_KEYS ")\"\\s*+:\\s*+" JSON_STRING, "\"$1\": \"[REDACTED_COUNTRY_CODE]\"", true, "\"");
    // 20: restore protected durations.
    add("\\b(duration|uptime|elapsed)([:=])\\s*+__KEEP_TIME__([\\d:]+)__END__", "$1$2 $3", true, nullptr,
        "__KEEP_TIME__");
  }
};

Rules& rules() {
  static Rules* r = new Rules();
  return *r;
}

bool isSensitiveParam(std::string name) {
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* const kNames[] = {"username", "user",          "password", "pwd",    "pass",
                                       "token",    "api_key",       "apikey",   "secret", "auth",
                                       "access_token", "refresh_token", "owner_session_token",
                                       "config_token", "code",      "id_token", "email",  "hash",
                                       "signature"};
  for (const char* n : kNames)
    if (name == n) return true;
  return false;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

constexpr const char* kEncodedMarker = "%5BREDACTED%5D";

// Splits "a=1&b&a=2" into (name, value) pairs; a pair without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> splitPairs(std::string_view s) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t pos = 0;
  while (pos <= s.size()) {
    std::size_t amp = s.find('&', pos);
    if (amp == std::string_view::npos) amp = s.size();
    std::string_view item = s.substr(pos, amp - pos);
    if (!item.empty()) {
      std::size_t eq = item.find('=');
      if (eq == std::string_view::npos) pairs.emplace_back(std::string(item), "");
      else pairs.emplace_back(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
    }
    pos = amp + 1;
  }
  return pairs;
}

// One value per name (the last one given), in order of first appearance.
std::string rebuildPairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> order;
  std::map<std::string, std::string> last;
  for (const auto& [name, value] : pairs) {
    if (!last.count(name)) order.push_back(name);
    last[name] = isSensitiveParam(percentDecode(name)) ? kEncodedMarker : value;
  }
  std::string out;
  for (const auto& name : order) {
    if (!out.empty()) out += '&';
    out += name + "=" + last[name];
  }
  return out;
}

// Square brackets, blanks and other characters a URL may not hold in its query
// or fragment are percent-encoded there.
std::string encodeQueryChars(std::string_view s) {
  std::string out;
  for (char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '[' || c == ']' || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
        c == '}' || c == '|' || c == '\\' || c == '^' || u < 0x20 || u >= 0x7f) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

std::string cleanUrl(std::string_view url) {
  const std::size_t hash = url.find('#');
  const std::size_t question = url.find('?');
  const bool hasQuery = question != std::string_view::npos && (hash == std::string_view::npos || question < hash);
  const bool hasFragment = hash != std::string_view::npos;
  if (!hasQuery && !hasFragment) return std::string(url);
  // The part before the query must look like scheme://authority[/path].
  const std::size_t schemeEnd = url.find("://");
  const std::size_t baseEnd = hasQuery ? question : hash;
  if (schemeEnd == std::string_view::npos || schemeEnd + 3 > baseEnd) return std::string(url);

  std::string out(url.substr(0, baseEnd));
  if (hasQuery) {
    const std::size_t queryEnd = hasFragment ? hash : url.size();
    std::string_view query = url.substr(question + 1, queryEnd - question - 1);
    auto pairs = splitPairs(query);
    out += '?';
    out += pairs.empty() ? encodeQueryChars(query) : encodeQueryChars(rebuildPairs(pairs));
  }
  if (hasFragment) {
    std::string_view fragment = url.substr(hash + 1);
    out += '#';
    if (!fragment.empty()) {
      out += encodeQueryChars(rebuildPairs(splitPairs(fragment)));
    }
  }
  return out;
}

}  // namespace

std::string LogRedaction::redactSensitiveQueryParamsInUrls(std::string_view text) {
  std::string input(text);
  if (input.find("://") == std::string::npos) return input;
  // Find URLs with the compiled pattern and rewrite each one.
  static pcre2_code* code = [] {
    int err = 0;
    PCRE2_SIZE off = 0;
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("(?:https?|nelvovpn|nelvo)://[^\\s)\"]+"),
                                  PCRE2_ZERO_TERMINATED, PCRE2_CASELESS, &err, &off, nullptr);
    pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);
    return c;
  }();
  static pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  std::string out;
  PCRE2_SIZE start = 0;
  PCRE2_SIZE copied = 0;
  bool changed = false;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(input.data());
  while (start < input.size()) {
    int rc = pcre2_match(code, subject, input.size(), start, 0, md, nullptr);
    if (rc <= 0) break;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    std::string_view found(input.data() + ov[0], ov[1] - ov[0]);
    std::string cleaned = cleanUrl(found);
    if (cleaned != found) {
      out.append(input, copied, ov[0] - copied);
      out += cleaned;
      copied = ov[1];
      changed = true;
    }
    start = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
  }
  if (!changed) return input;
  out.append(input, copied, std::string::npos);
  return out;
}

std::string LogRedaction::sanitize(std::string_view text) {
  std::string s(text);
  for (const auto& rule : rules().sanitize) rule->apply(s);
  return redactSensitiveQueryParamsInUrls(s);
}

bool LogRedaction::jitEnabled() { return rules().jit; }

}  // namespace nelvo
