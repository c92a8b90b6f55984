#include "core/utils/log_redaction.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/utils/pcre2_pattern.h"

namespace nelvo {

namespace {

// One rule: a pattern, a replacement template ("$1" inserts a captured group,
// "$$" a dollar sign) and an optional cheap pre-check (the text must contain
// one of the listed bytes or the listed substring) that lets most lines skip
// the pattern entirely.
//
// The pattern is compiled when a text first passes the pre-check. The lines a
// start writes before its window shows pass few of them, and compiling every
// rule (to machine code where it can) took about a millisecond of that start.
class Rule {
 public:
  Rule(const char* pattern, const char* replacement, bool caseless, const char* anyOf = nullptr,
       const char* contains = nullptr)
      : source_(pattern), caseless_(caseless), anyOf_(anyOf), contains_(contains) {
    parseTemplate(replacement);
  }

  bool jit() const { return pattern().jit(); }

  // Replaces every match in `text`; leaves it untouched when nothing matches.
  // When the pattern engine gives up on a text (a limit), the rest of the
  // text from there on is dropped: an unchecked rest could hold the secret.
  void apply(std::string& text) const {
    if (!mayMatch(text)) return;
    const Pcre2Pattern& pattern = this->pattern();
    std::string out;
    bool changed = false;
    std::size_t start = 0;
    std::size_t copied = 0;
    Pcre2Pattern::Match m;
    while (start <= text.size()) {
      const auto result = pattern.find(text, start, m);
      if (result == Pcre2Pattern::Result::none) break;
      if (!changed) {
        out.reserve(text.size() + 32);
        changed = true;
      }
      if (result == Pcre2Pattern::Result::failed) {
        out.append(text, copied, start - copied);
        out += "[REDACTED]";
        copied = text.size();
        break;
      }
      out.append(text, copied, m.begin() - copied);
      for (const auto& part : parts_) {
        if (part.group < 0) out += part.literal;
        else out += m.group(text, part.group);
      }
      copied = m.end();
      if (m.end() == m.begin()) {
        // An empty match: keep one character and move on.
        if (m.end() >= text.size()) break;
        out += text[m.end()];
        copied = start = m.end() + 1;
      } else {
        start = m.end();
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

  const Pcre2Pattern& pattern() const {
    std::call_once(compiled_, [this] { pattern_.emplace(source_, caseless_); });
    return *pattern_;
  }

  const char* source_;
  bool caseless_;
  mutable std::once_flag compiled_;
  mutable std::optional<Pcre2Pattern> pattern_;
  std::vector<Part> parts_;
  const char* anyOf_;
  const char* contains_;
};

// ---------------------------------------------------------------------------
// Secret values. One pass finds every key whose name holds a secret word and
// removes its value:
//   key=value  key: value  "key": "value"  'key': 'value'  --key=value
//   Authorization: Bearer x   Bearer x   auth-token x   ...?token=x&...
// A quoted value ends at its unescaped closing quote. An unquoted value runs
// to the end of its line or to the next "key=" / "key:" of the same line, so
// blanks, commas and quotes inside a password do not end it early. Its first
// word is always part of it, even when it reads like a key
// ("password=Secret1: retry"), and so is the token after a "Bearer". A value
// that begins with a key and its separator, or with a "Bearer", takes that
// key's value or that token too, whatever quotes, brackets and blanks stand
// around them ("Bearer authorization=Bearer x", "Bearer 'password' : x :").

constexpr const char* kMarker = "[REDACTED]";
constexpr const char* kTokenMarker = "[REDACTED_TOKEN]";

// Words that make a key secret wherever they stand in it ("password_confirmation",
// "secret_key", "accessToken", "x-api-key").
constexpr std::string_view kSecretWords[] = {"password", "passwd",     "passphrase",  "secret",  "token",
                                             "bearer",   "authorization", "cookie",    "private_key", "private-key",
                                             "privatekey", "api_key",   "api-key",     "apikey",  "verifier"};
// Short words that make a key secret only as its end ("vpn_pass", "pwd"):
// "passenger" or "pwdump" are not secrets.
constexpr std::string_view kSecretSuffixes[] = {"pass", "pwd"};

// Finds the words above; the key around a hit is then read by hand.
#define SECRET_WORD_LOCATOR "pass|pwd|secret|token|bearer|authorization|cookie|private[-_]?key|api[-_]?key|verifier"

bool isAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
bool isKeyChar(unsigned char c) { return isAsciiAlnum(c) || c == '_' || c == '-'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
// What separates one "key=value" from the next in a record.
bool isDelimiter(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '&'; }
bool isQuote(char c) { return c == '"' || c == '\''; }
bool isCloser(char c) { return c == ')' || c == '}' || c == ']'; }

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return out;
}

bool isSecretKeyName(std::string_view key) {
  if (key.empty()) return false;
  const std::string k = lowerAscii(key);
  for (auto word : kSecretWords)
    if (k.find(word) != std::string::npos) return true;
  for (auto suffix : kSecretSuffixes)
    if (k.size() >= suffix.size() && k.compare(k.size() - suffix.size(), suffix.size(), suffix) == 0) return true;
  return false;
}

// Keys whose value follows after blanks alone.
bool takesBlankSeparatedValue(std::string_view lowerKey) {
  return lowerKey == "bearer" || lowerKey == "auth-token" || lowerKey == "auth-token-user";
}

// A separator at `at` (":" or "=", not "::", "==" or ":=").
bool isSeparatorAt(std::string_view t, std::size_t at, std::size_t end) {
  if (at >= end || (t[at] != ':' && t[at] != '=')) return false;
  return !(at + 1 < end && (t[at + 1] == ':' || t[at + 1] == '='));
}

// A key (optionally quoted) at `at`, then blanks and a separator. Returns the
// position after the separator, or npos. `end` bounds the search (line end).
std::size_t keyAndSeparatorAt(std::string_view t, std::size_t at, std::size_t end) {
  std::size_t k = at;
  char quote = 0;
  if (k < end && isQuote(t[k])) quote = t[k++];
  const std::size_t keyBegin = k;
  while (k < end && isKeyChar(static_cast<unsigned char>(t[k]))) ++k;
  if (k == keyBegin) return std::string_view::npos;
  if (quote) {
    if (k >= end || t[k] != quote) return std::string_view::npos;
    ++k;
  }
  while (k < end && isBlank(t[k])) ++k;
  if (!isSeparatorAt(t, k, end)) return std::string_view::npos;
  // "http://x" or "12:30" are no keys: an unquoted key's colon is followed by
  // a blank, a quote or the end of the line.
  if (t[k] == ':' && !quote && k + 1 < end && !isBlank(t[k + 1]) && !isQuote(t[k + 1]))
    return std::string_view::npos;
  return k + 1;
}

std::size_t wordEnd(std::string_view t, std::size_t at, std::size_t lineEnd) {
  while (at < lineEnd && !isDelimiter(t[at])) ++at;
  return at;
}

// End of an unquoted value starting at `v`: the line end, or the first
// delimiter after its first word after which the next key and separator of
// the record follow (`v` itself when the value is empty: "password= , retry=1").
std::size_t unquotedValueEnd(std::string_view t, std::size_t v, std::size_t lineEnd) {
  for (std::size_t j = wordEnd(t, v, lineEnd); j < lineEnd; ++j) {
    if (!isDelimiter(t[j])) continue;
    std::size_t k = j;
    while (k < lineEnd && isDelimiter(t[k])) ++k;
    if (keyAndSeparatorAt(t, k, lineEnd) != std::string_view::npos) return j;
    j = k - 1;
  }
  return lineEnd;
}

// End (after the closing quote) of a quoted value starting at `v`, or npos
// when the quote is not closed on the line or the value goes on after it.
std::size_t quotedValueEnd(std::string_view t, std::size_t v, std::size_t lineEnd) {
  const char quote = t[v];
  std::size_t i = v + 1;
  while (i < lineEnd) {
    if (t[i] == '\\') {
      i += 2;
      continue;
    }
    if (t[i] == quote) break;
    ++i;
  }
  if (i >= lineEnd) return std::string_view::npos;
  const std::size_t after = i + 1;
  if (after < lineEnd && !isDelimiter(t[after]) && !isCloser(t[after])) return std::string_view::npos;
  return after;
}

// Whether the word that holds position `at` (up to a blank, a quote or the
// line's start before it) is a URL ("scheme://").
bool insideUrl(std::string_view t, std::size_t at) {
  std::size_t start = at;
  while (start > 0 && !isBlank(t[start - 1]) && !isQuote(t[start - 1]) && t[start - 1] != '\n' &&
         t[start - 1] != '\r')
    --start;
  return t.substr(start, at - start).find("://") != std::string_view::npos;
}

std::size_t skipBlanks(std::string_view t, std::size_t at, std::size_t lineEnd) {
  while (at < lineEnd && isBlank(t[at])) ++at;
  return at;
}

// Quotes and opening brackets that may stand before a key inside a value.
bool isKeyOpener(char c) { return isQuote(c) || c == '(' || c == '[' || c == '{' || c == '<' || c == '>'; }

// A key at `at` (quotes and brackets before it skipped, quotes after it),
// blanks and a separator (":" or "=", also doubled): the position after the
// separator, or npos. Inside a secret's value anything of that shape is a
// stacked key, whose value is part of the secret too.
std::size_t afterStackedKeyAt(std::string_view t, std::size_t at, std::size_t lineEnd) {
  std::size_t k = at;
  while (k < lineEnd && isKeyOpener(t[k])) ++k;
  const std::size_t keyBegin = k;
  while (k < lineEnd && isKeyChar(static_cast<unsigned char>(t[k]))) ++k;
  if (k == keyBegin) return std::string_view::npos;
  while (k < lineEnd && isQuote(t[k])) ++k;
  k = skipBlanks(t, k, lineEnd);
  if (k < lineEnd && (t[k] == ':' || t[k] == '=')) return k + 1;
  return std::string_view::npos;
}

// A key whose token follows after blanks ("Bearer", "auth-token") as a word
// at `at` (quotes and brackets before it skipped) and blanks: the position
// of the token that follows, or npos. `bearer` tells which it was.
std::size_t afterBearerAt(std::string_view t, std::size_t at, std::size_t lineEnd, bool* bearer = nullptr) {
  std::size_t k = at;
  while (k < lineEnd && isKeyOpener(t[k])) ++k;
  const std::size_t word = k;
  while (k < lineEnd && isKeyChar(static_cast<unsigned char>(t[k]))) ++k;
  const std::string lowerWord = lowerAscii(t.substr(word, k - word));
  if (!takesBlankSeparatedValue(lowerWord)) return std::string_view::npos;
  if (bearer) *bearer = lowerWord == "bearer";
  const std::size_t token = skipBlanks(t, k, lineEnd);
  if (token == k || token >= lineEnd || isDelimiter(t[token])) return std::string_view::npos;
  return token;
}

// End of a token (an openvpn session token, a bearer token): one word.
std::size_t tokenEnd(std::string_view t, std::size_t at, std::size_t lineEnd) {
  while (at < lineEnd && !isBlank(t[at]) && t[at] != ',' && t[at] != ';' && !isQuote(t[at])) ++at;
  return at;
}

struct ValueSpan {
  std::size_t end = 0;  // end of the removed text
  bool quoted = false;  // one quoted value, quote kept in the output
  char quote = 0;
  bool bearer = false;  // the value began with "Bearer <token>"
};

// Reads the value of a secret key from `v` (blanks already skipped); `token`:
// the key takes one word after blanks ("Bearer x", "auth-token x"). Whatever
// the value begins with is part of it: a stacked key with its separator
// ("token: password: x"), a "Bearer" with its token, quotes; and a value
// followed by a separator reads as a key, so what follows belongs to the
// secret as well ("Bearer x :y"). `end` is `v` when there is no value.
// A quote that closes may also open a stacked key or a "Bearer" whose value
// runs past it ("'Bearer \"x',y\""): both readings are taken (a few levels
// deep) and the farther end wins.
ValueSpan readSecretValue(std::string_view t, std::size_t v, std::size_t lineEnd, bool token, int depth = 0) {
  ValueSpan span;
  bool first = true;
  std::size_t farthest = v;  // the farthest end of another reading
  // Goes on with the value at `next` (blanks skipped).
  auto goOn = [&](std::size_t next, bool takesToken) {
    v = skipBlanks(t, next, lineEnd);
    token = takesToken;
    first = false;
  };
  while (v < lineEnd) {
    // A closed quote is one value (or, followed by a separator, a key).
    std::size_t e = isQuote(t[v]) ? quotedValueEnd(t, v, lineEnd) : std::string_view::npos;
    const bool quoted = e != std::string_view::npos;
    if (quoted && depth < 3) {
      std::size_t next = afterStackedKeyAt(t, v, lineEnd);
      bool takesToken = false;
      if (next == std::string_view::npos) takesToken = (next = afterBearerAt(t, v, lineEnd)) != std::string_view::npos;
      if (next != std::string_view::npos) {
        const ValueSpan other = readSecretValue(t, skipBlanks(t, next, lineEnd), lineEnd, takesToken, depth + 1);
        farthest = std::max(farthest, other.end);
      }
    }
    if (!quoted) {
      if (const std::size_t next = afterStackedKeyAt(t, v, lineEnd); next != std::string_view::npos) {
        goOn(next, false);
        continue;
      }
      bool bearer = false;
      if (const std::size_t next = afterBearerAt(t, v, lineEnd, &bearer); next != std::string_view::npos) {
        if (first) span.bearer = bearer;
        goOn(next, true);
        continue;
      }
      e = token ? tokenEnd(t, v, lineEnd) : unquotedValueEnd(t, v, lineEnd);
      // A token that reads like a key ("x:", "a=b") runs on as a value.
      if (token && (e == v || t.substr(v, e - v).find_first_of(":=") != std::string_view::npos))
        e = unquotedValueEnd(t, v, lineEnd);
      std::size_t last = e;
      while (last > v && isBlank(t[last - 1])) --last;
      const bool more = skipBlanks(t, e, lineEnd) < lineEnd;
      // A value that ends in a separator ("{secret:", "[\"key\"=") has the
      // key's value still to come, and one that ends in a "Bearer" or an
      // "auth-token" ("x, auth:Bearer") its token.
      if (more && last > v && (t[last - 1] == ':' || t[last - 1] == '=')) {
        goOn(e, false);
        continue;
      }
      std::size_t lastWord = last;
      while (lastWord > v && isKeyChar(static_cast<unsigned char>(t[lastWord - 1]))) --lastWord;
      if (more && takesBlankSeparatedValue(lowerAscii(t.substr(lastWord, last - lastWord)))) {
        goOn(e, true);
        continue;
      }
    }
    const std::size_t after = skipBlanks(t, e, lineEnd);
    if (e > v && after < lineEnd && (t[after] == ':' || t[after] == '=')) {
      goOn(after + 1, false);
      continue;
    }
    if (first && quoted && e >= farthest) {
      span.quoted = true;
      span.quote = t[v];
    }
    span.end = std::max(e, farthest);
    return span;
  }
  span.end = lineEnd;
  return span;
}

class SecretScanner {
 public:
  SecretScanner() : locator_(SECRET_WORD_LOCATOR, true) {}
  bool jit() const { return locator_.jit(); }

  void apply(std::string& text) const {
    const std::string_view t(text);
    std::string out;
    std::size_t copied = 0;
    std::size_t pos = 0;
    bool changed = false;
    Pcre2Pattern::Match m;
    while (pos < t.size()) {
      const auto result = locator_.find(t, pos, m);
      if (result == Pcre2Pattern::Result::none) break;
      if (result == Pcre2Pattern::Result::failed) {
        out.append(t.substr(copied, pos - copied));
        out += kMarker;
        copied = t.size();
        changed = true;
        break;
      }
      std::size_t ks = m.begin();
      while (ks > 0 && isKeyChar(static_cast<unsigned char>(t[ks - 1]))) --ks;
      std::size_t ke = m.end();
      while (ke < t.size() && isKeyChar(static_cast<unsigned char>(t[ke]))) ++ke;
      const std::string_view key = t.substr(ks, ke - ks);
      pos = ke;
      if (!isSecretKeyName(key)) continue;
      std::string replacement;
      std::size_t valueEnd = 0;
      if (!redactAfterKey(t, ks, ke, replacement, valueEnd)) continue;
      out.append(t.substr(copied, ks - copied));
      out += replacement;
      copied = valueEnd;
      pos = valueEnd;
      changed = true;
    }
    if (!changed) return;
    out.append(t.substr(copied));
    text.swap(out);
  }

 private:
  // Builds the replacement of key [ks, ke) and its value; false when the key
  // has no value here.
  static bool redactAfterKey(std::string_view t, std::size_t ks, std::size_t ke, std::string& replacement,
                             std::size_t& valueEnd) {
    const std::size_t n = t.size();
    const std::string lowerKey = lowerAscii(t.substr(ks, ke - ks));
    const char keyQuote = ks > 0 && isQuote(t[ks - 1]) ? t[ks - 1] : 0;
    std::size_t p = ke;
    const bool quotedKey = keyQuote && p < n && t[p] == keyQuote;
    if (quotedKey) ++p;
    std::size_t q = p;
    while (q < n && isBlank(t[q])) ++q;
    const bool authKey = lowerKey.find("authorization") != std::string::npos;

    // Any ":" or "=" after a secret key starts its value, also "==" or "::":
    // a password may begin with either character.
    if (q < n && (t[q] == ':' || t[q] == '=')) {
      const char sep = t[q];
      std::size_t v = q + 1;
      while (v < n && isBlank(t[v])) ++v;
      const std::size_t lineEnd = std::min(t.find_first_of("\r\n", v), n);
      if (v >= lineEnd) return false;
      // A parameter of a URL query or fragment: the value ends at the next
      // parameter; the URL stays one word. Only inside a URL ("?key=" in
      // other text is read as any key), and only a value of its own: one
      // that is empty, ends in a separator or is followed by one is read as
      // any other value.
      if (!quotedKey && sep == '=' && ks > 0 && (t[ks - 1] == '?' || t[ks - 1] == '&' || t[ks - 1] == '#') &&
          v == q + 1 && insideUrl(t, ks)) {
        std::size_t e = v;
        while (e < lineEnd && t[e] != '&' && t[e] != '#' && !isBlank(t[e]) && !isQuote(t[e]) && t[e] != '<' &&
               t[e] != '>' && t[e] != ')')
          ++e;
        const std::size_t after = skipBlanks(t, e, lineEnd);
        const bool ownValue = t.substr(v, e - v).find_first_not_of(":=") != std::string_view::npos &&
                              t[e - 1] != ':' && t[e - 1] != '=' &&
                              !(after < lineEnd && (t[after] == ':' || t[after] == '='));
        if (ownValue) {
          replacement.assign(t.substr(ks, ke - ks));
          replacement += '=';
          replacement += kMarker;
          valueEnd = e;
          return true;
        }
      }
      const ValueSpan span = readSecretValue(t, v, lineEnd, false);
      if (span.end == v) return false;
      replacement.assign(t.substr(ks, p - ks));
      replacement += sep;
      replacement += ' ';
      if (span.bearer) {
        replacement += "Bearer ";
        replacement += kTokenMarker;
      } else if (quotedKey && span.quoted) {
        replacement += span.quote;
        replacement += authKey ? kTokenMarker : kMarker;
        replacement += span.quote;
      } else {
        replacement += authKey ? kTokenMarker : kMarker;
      }
      valueEnd = span.end;
      return true;
    }

    if (!quotedKey && q > p && q < n && takesBlankSeparatedValue(lowerKey)) {
      const bool bearer = lowerKey == "bearer";
      const std::size_t lineEnd = std::min(t.find_first_of("\r\n", q), n);
      const std::size_t v = q;
      if (v >= lineEnd) return false;
      replacement.assign(bearer ? std::string_view("Bearer") : t.substr(ks, ke - ks));
      replacement += ' ';
      replacement += bearer ? kTokenMarker : kMarker;
      const ValueSpan span = readSecretValue(t, v, lineEnd, true);
      if (span.end == v) return false;
      valueEnd = span.end;
      return true;
    }
    return false;
  }

  Pcre2Pattern locator_;
};

#define PLACE_KEYS "(?:city|country|region|regionName|province|zip|timezone)"
#define COUNTRY_CODE_KEYS                                                                        \
  "(?:countryCodeIso2|country_code_iso2|country_code2|countryCode|country_code|countryIso|" \
  "country_iso|countryAlpha2|country_alpha2|cc)"
// A JSON string value: at least one character; escaped quotes stay inside.
#define JSON_STRING "\"(?:[^\"\\\\]|\\\\.)+\""
// Words a "state" key has in the program's own lines (engine stages, openvpn
// management states, service states), optionally as "Type.value". They name
// no place, so "(state: connected, ...)" stays readable.
#define STATE_WORDS                                                                                                \
  "(?:[A-Za-z]++\\.)?(?:disconnected|disconnecting|connected|connecting|reconnecting|reconnect|prepare|"          \
  "authenticating|wait_connection|no_connection|denied|paused|error|idle|unknown|exiting|wait|auth|auth_pending|" \
  "get_config|assign_ip|add_routes|resolve|tcp_connect|uninitialized|initializing|initialized|failed|disposing|"  \
  "disposed|running|stopped|starting|stopping)"

struct Rules {
  std::vector<std::unique_ptr<Rule>> before;  // key material, protected durations
  SecretScanner secrets;
  std::vector<std::unique_ptr<Rule>> after;  // personal data and places

  // Compiles every rule that is not compiled yet.
  bool jit() const {
    bool all = secrets.jit();
    for (const auto* list : {&before, &after})
      for (const auto& rule : *list) all = rule->jit() && all;
    return all;
  }

  Rules() {
    auto add = [this](std::vector<std::unique_ptr<Rule>>& list, const char* pattern, const char* replacement,
                      bool caseless = true, const char* anyOf = nullptr, const char* contains = nullptr) {
      list.push_back(std::make_unique<Rule>(pattern, replacement, caseless, anyOf, contains));
    };
    // Key material: PEM blocks (an unterminated one up to the end of the text)
    // and the inline key blocks of a VPN profile.
    add(before, "(?s)-----BEGIN ([A-Za-z0-9 ]*)-----(?:.*?-----END [A-Za-z0-9 ]*-----|.*)",
        "-----BEGIN $1----- [REDACTED]", false, nullptr, "-----BEGIN ");
    add(before, "(?s)<(key|tls-auth|tls-crypt|tls-crypt-v2|secret|pkcs12|auth-user-pass)>(?:.*?</\\1>|.*)",
        "<$1>[REDACTED]</$1>", true, "<");
    // 1: protect durations from the address rules.
    add(before, "\\b(duration|uptime|elapsed)\\s*+([:=])\\s*+(\\d{1,2}:\\d{2}(?::\\d{2})?)",
        "$1$2 __KEEP_TIME__$3__END__", true, ":");
    // 5: coordinate key.
    add(after, "\\b(lat(?:itude)?|lon(?:gitude)?|lng)\\s*+[:=]\\s*+-?\\d{1,3}\\.\\d+", "$1: [REDACTED_COORD]", true,
        ":=");
    // 6: e-mail address.
    add(after, "\\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}\\b", "[REDACTED_EMAIL]", true, "@");
    // User names. openvpn echoes the management commands it gets, the
    // credential answers among them: CMD 'username "Auth" "bob"'.
    add(after, "\\b(CMD ')(username|password)\\b[^\\r\\n]*", "$1$2 [REDACTED]'", false, nullptr, "CMD '");
    // A credential answer as written to the management socket.
    add(after, "\\b(username|password)([ \\t]++\"[^\"\\r\\n]{0,64}\"[ \\t]++)\"(?:[^\"\\\\\\r\\n]|\\\\.)*+\"",
        "$1$2\"[REDACTED_USER]\"", true, nullptr, "\" \"");
    // A user name by its key; not a URL parameter (the URL pass below
    // keeps the URL whole).
    add(after,
        "(?<![?&#])\\b((?:vpn[_-]?)?user(?:[_-]?name)?)\\s*+[:=]\\s*+(?!\\[REDACTED)"
        "(?:\"(?:[^\"\\\\\\r\\n]|\\\\.)*+\"|'(?:[^'\\\\\\r\\n]|\\\\.)*+'|[^\\s,;)\\]}]++)",
        "$1: [REDACTED_USER]", true, ":=");
    add(after, "\"((?:vpn[_-]?)?user(?:[_-]?name)?)\"\\s*+:\\s*+" JSON_STRING, "\"$1\": \"[REDACTED_USER]\"", true, "\"");
    // 7: IPv4 address.
    add(after, "\\b(?:\\d{1,3}\\.){3}\\d{1,3}\\b", "[REDACTED_IP]", false, ".");
    // 8: IPv6 address.
    add(after, "\\b(?:[0-9a-f]{1,4}:){3,7}[0-9a-f]{1,4}\\b|\\b[0-9a-f]{0,4}::[0-9a-f:]*\\b", "[REDACTED_IPv6]",
        true, ":");
    // 9: credentials inside a URL.
    add(after, "\\b([a-z][a-z0-9+.-]*://)[^@\\s]+@", "$1[REDACTED]@", true, nullptr, "://");
    // 10: coordinate pair.
    add(after, "\\b-?\\d{1,3}\\.\\d+\\s*+,\\s*+-?\\d{1,3}\\.\\d+\\b", "[REDACTED_COORDS]", false, ",");
    // The public location's own lines: what follows their fixed wording is a
    // place, an address or a country code.
    add(after,
        "\\b(Location cache saved|Restoring cached location|Location refresh failed, but keeping valid display|"
        "LocationServices\\.stream: received update)(:?)[ \\t]*+(?!\\[REDACTED)[^\\r\\n]+",
        "$1$2 [REDACTED_LOCATION]", false, nullptr, "ocation");
    // Flag emoji (two regional indicator letters) and flag image addresses
    // spell a country code.
    add(after, "\\xF0\\x9F\\x87[\\xA6-\\xBF]\\xF0\\x9F\\x87[\\xA6-\\xBF]", "[REDACTED_COUNTRY_CODE]", false,
        nullptr, "\xF0\x9F\x87");
    add(after, "(/flags/)[A-Za-z]{2}(\\.(?:png|svg|webp))\\b", "$1[REDACTED_COUNTRY_CODE]$2", true, nullptr,
        "/flags/");
    // 11, 12: location.
    add(after, "Location\\s*+:\\s*+(?!\\[REDACTED)[^\\r\\n]*", "Location: [REDACTED_LOCATION]", true, ":");
    add(after, "\\b(location|loc)\\s*+[:=]\\s*+(?!\\[REDACTED)[^,\\r\\n]+", "$1: [REDACTED_LOCATION]", true, ":=");
    // 13, 14: server names after "Connected to" / "Connecting to".
    add(after, "(Connected)(\\s++)(to)(\\s++)(?!\\[REDACTED)[^\\s,;]+", "$1$2$3$4[REDACTED_SERVER]");
    add(after, "(Connecting)(\\s++)(to)(\\s++)(?!\\[REDACTED)[^\\s,;]+", "$1$2$3$4[REDACTED_SERVER]");
    // 15: server key.
    add(after, "\\b(server)\\s*+[:=]\\s*+(?!\\[REDACTED)[^\\s,;]+", "$1: [REDACTED_SERVER]", true, ":=");
    // 16, 17: place keys; "state" only when its value is not a state word.
    add(after, "\\b(" PLACE_KEYS ")\\s*+[:=]\\s*+(?!\\[REDACTED)[^,\\r\\n]+", "$1: [REDACTED_LOCATION]", true, ":=");
    // A dotted tag such as "UI.State:" names a log area, not a place key.
    add(after,
        "(?<!\\.)\\b(state)\\s*+[:=]\\s*+(?!\\[REDACTED)(?!" STATE_WORDS "[ \\t]*+(?:[,;)\\]}\\r\\n]|$))[^,\\r\\n]+",
        "$1: [REDACTED_LOCATION]", true, ":=");
    add(after, "\"(" PLACE_KEYS ")\"\\s*+:\\s*+" JSON_STRING, "\"$1\": \"[REDACTED_LOCATION]\"", true, "\"");
    add(after, "\"(state)\"\\s*+:\\s*+(?!\"" STATE_WORDS "\")" JSON_STRING, "\"$1\": \"[REDACTED_LOCATION]\"", true,
        "\"");
    // 18, 19: country-code keys.
    add(after, "\\b(" COUNTRY_CODE_KEYS ")\\s*+[:=]\\s*+(?!\\[REDACTED)[^,\\r\\n]+", "$1: [REDACTED_COUNTRY_CODE]",
        true, ":=");
    add(after, "\"(" COUNTRY_CODE_KEYS ")\"\\s*+:\\s*+" JSON_STRING, "\"$1\": \"[REDACTED_COUNTRY_CODE]\"", true,
        "\"");
    // 20: restore protected durations.
    add(after, "\\b(duration|uptime|elapsed)([:=])\\s*+__KEEP_TIME__([\\d:]+)__END__", "$1$2 $3", true, nullptr,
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
  // Names with a secret word inside ("client_secret", "code_verifier").
  return isSecretKeyName(name);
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
  static const Pcre2Pattern urlPattern("(?:https?|nelvovpn|nelvo)://[^\\s)\"]+", true);
  std::string out;
  std::size_t start = 0;
  std::size_t copied = 0;
  bool changed = false;
  Pcre2Pattern::Match m;
  while (start < input.size()) {
    const auto result = urlPattern.find(input, start, m);
    if (result == Pcre2Pattern::Result::none) break;
    if (result == Pcre2Pattern::Result::failed) {
      // Unchecked rest: drop it rather than let a parameter through.
      out.append(input, copied, start - copied);
      out += "[REDACTED]";
      copied = input.size();
      changed = true;
      break;
    }
    std::string_view found(input.data() + m.begin(), m.end() - m.begin());
    std::string cleaned = cleanUrl(found);
    if (cleaned != found) {
      out.append(input, copied, m.begin() - copied);
      out += cleaned;
      copied = m.end();
      changed = true;
    }
    start = m.end() > m.begin() ? m.end() : m.begin() + 1;
  }
  if (!changed) return input;
  out.append(input, copied, std::string::npos);
  return out;
}

std::string LogRedaction::sanitize(std::string_view text) {
  std::string s(text);
  const Rules& r = rules();
  for (const auto& rule : r.before) rule->apply(s);
  r.secrets.apply(s);
  for (const auto& rule : r.after) rule->apply(s);
  return redactSensitiveQueryParamsInUrls(s);
}

std::string LogRedaction::escapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char buf[8];
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // C1 controls (U+0080 to U+009F; U+0085 ends a line for some readers).
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned char>(text[i + 1]));
      out += buf;
      ++i;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // Line and paragraph separators.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string LogRedaction::serverName(std::string_view name) {
  std::string out = "[REDACTED_SERVER]";
  // The trailing " #<digits>" numbers the servers of one place.
  std::size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  if (digits < name.size() && digits >= 2 && name[digits - 1] == '#' && isBlank(name[digits - 2])) {
    out += " #";
    out.append(name.substr(digits));
  }
  return out;
}

bool LogRedaction::jitEnabled() { return rules().jit(); }

}  // namespace nelvo
