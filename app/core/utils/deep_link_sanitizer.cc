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
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(g_uri_parse(trimmed.c_str(), G_URI_FLAGS_ENCODED, &error),
                                                     &g_uri_unref);
  if (!uri) {
    g_clear_error(&error);
    return "invalid";
  }
  std::string scheme = g_uri_get_scheme(uri.get());
  const char* hostRaw = g_uri_get_host(uri.get());
  std::string host = hostRaw ? hostRaw : "";
  for (auto& c : host) c = g_ascii_tolower(c);
  std::string out = scheme + "://" + host;
  const int port = g_uri_get_port(uri.get());
  if (port >= 0) out += ":" + std::to_string(port);
  out += g_uri_get_path(uri.get());
  return out;
}

}  // namespace nelvo
