/*
 * Opens http, https and mailto URLs with the desktop's default handlers through GIO. Both
 * canLaunch and launch pass through isAllowedUrl first, so a refused URL gives false without
 * reaching a handler. launch then waits on a Completer until GIO calls onLaunched, where a failure
 * becomes a warning and a false result.
 */
#include "platform/plugins/gtk_url_launcher.h"

#include <gio/gio.h>

#include <memory>

#include "platform/async/completer.h"
#include "platform/async/io_activity.h"
#include "platform/embedder/plugin_registry.h"

namespace nelvo::platform {

namespace {

std::string lowerScheme(const std::string& url) {
  char* scheme = g_uri_parse_scheme(url.c_str());
  if (!scheme) return {};
  std::string result(scheme);
  g_free(scheme);
  for (auto& c : result) c = static_cast<char>(g_ascii_tolower(c));
  return result;
}

void onLaunched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Completer<bool>> completer(static_cast<Completer<bool>*>(data));
  GError* error = nullptr;
  bool ok = g_app_info_launch_default_for_uri_finish(result, &error) != FALSE;
  if (error) {
    g_warning("Opening a URL failed: %s", error->message);
    g_error_free(error);
  }
  completer->complete(ok);
}

}  // namespace

bool UrlLauncher::isAllowedUrl(const std::string& url) {
  // Control characters and blanks never belong in a URL handed to a browser.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  const std::string scheme = lowerScheme(url);
  // The prefix "mailto:" has 7 characters, so a bare one is refused while mailto:a, with 8,
  // passes.
  if (scheme == "mailto") return url.size() > 7;
  if (scheme != "http" && scheme != "https") return false;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* host = g_uri_get_host(uri);
  bool ok = host && *host;
  g_uri_unref(uri);
  return ok;
}

Task<bool> GtkUrlLauncher::canLaunch(std::string url) {
  if (!isAllowedUrl(url)) co_return false;
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme(lowerScheme(url).c_str());
  if (!handler) co_return false;
  g_object_unref(handler);
  co_return true;
}

Task<bool> GtkUrlLauncher::launch(std::string url) {
  if (!isAllowedUrl(url)) co_return false;
  Completer<bool> done;
  IoActivityScope io;
  // onLaunched takes ownership of this heap copy and completes it, which ends the wait on done
  // below.
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, onLaunched, new Completer<bool>(done));
  bool ok = co_await done.wait();
  co_return ok;
}

void registerUrlLauncherPlugin(PluginRegistrar& registrar) {
  registrar.addPlugin<UrlLauncher>(std::make_shared<GtkUrlLauncher>());
}

}  // namespace nelvo::platform
