#include "core/utils/deep_link_sanitizer.h"

#include <glib.h>

#include <memory>

#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

using text::trim;

// A scheme is a letter followed by letters, digits, "+", "-" or ".", ended by
// ":" before any "/", "?" or "#".
bool hasScheme(const std::string& s) {
  if (s.empty() || !g_ascii_isalpha(s[0])) return false;
  for (char c : s) {
    if (c == ':') return true;
    if (!(g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.')) return false;
  }
  return false;
}

std::string cutAt(const std::string& s, char c) {
  const auto pos = s.find(c);
  return pos == std::string::npos ? s : s.substr(0, pos);
}

}  // namespace

std::string DeepLinkSanitizer::analyticsTarget(const std::string& link) {
  const std::string trimmed = trim(link);
  if (trimmed.empty()) return "";
  if (!hasScheme(trimmed)) {
    // A relative reference still has to be a well-formed one.
    GError* error = nullptr;
    GUri* base = g_uri_parse("relative://base/", G_URI_FLAGS_NONE, nullptr);
    GUri* resolved = g_uri_parse_relative(base, trimmed.c_str(), G_URI_FLAGS_ENCODED, &error);
    g_uri_unref(base);
    if (!resolved) {
      g_clear_error(&error);
      return "invalid";
    }
    g_uri_unref(resolved);
    return cutAt(cutAt(link, '?'), '#');
  }
  GError* error = nullptr;
  // The host stays as the link wrote it: decoding it would turn "%2F" or
  // "%3F" in a host into a path or a query ("NON_DNS" keeps GLib from
  // decoding or converting it).
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
      g_uri_parse(trimmed.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), &error),
      &g_uri_unref);
  if (!uri) {
    g_clear_error(&error);
    return "invalid";
  }
  std::string scheme = g_uri_get_scheme(uri.get());
  const char* hostRaw = g_uri_get_host(uri.get());
  std::string host = hostRaw ? hostRaw : "";
  // Lower case, except the hex digits of an escape ("%2F" stays as written).
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '%') i += 2;
    else host[i] = g_ascii_tolower(host[i]);
  }
  // An IPv6 literal keeps its brackets, so its colons are not read as a port.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string out = scheme + "://" + host;
  const int port = g_uri_get_port(uri.get());
  if (port >= 0) out += ":" + std::to_string(port);
  out += g_uri_get_path(uri.get());
  return out;
}

}  // namespace nelvo
