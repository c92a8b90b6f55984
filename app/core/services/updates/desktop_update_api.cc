/*
 * Turns two HTTP endpoints into one optional update answer. fetchUpdateCheck() awaits the check
 * endpoint and, when that yields nothing, reads the release list and builds the same response type
 * from its latest entry. Transport errors, statuses other than 200, unreadable JSON and format
 * errors end as an empty optional. The static helpers supply the fallback page address and the
 * test a URL must pass before it is opened.
 */
#include "core/services/updates/desktop_update_api.h"

#include <glib.h>

#include "core/constants/app_constants.h"
#include "core/utils/app_logger.h"

namespace nelvo {

using platform::Task;

namespace {

constexpr const char* kUpdateLogCategory = "app_update";
constexpr const char* kUpdatePlatform = "linux";

// Prefers the error's own message, then the name of its kind, so the log line has some text even
// for a bare failure.
std::string updateFailureText(const ApiResponse& response) {
  if (response.error && response.error->message) return *response.error->message;
  if (response.error) return apiErrorKindName(response.error->kind);
  return "unknown error";
}

}  // namespace

DesktopUpdateApi::DesktopUpdateApi(NelvoApi api, platform::Millis timeout) : api_(std::move(api)), timeout_(timeout) {}

std::string DesktopUpdateApi::downloadPageUrl() {
  return AppConstants::webSiteUrl() + "/downloads?platform=" + kUpdatePlatform;
}

bool DesktopUpdateApi::isSafeDownloadUrl(const std::string& url) {
  // No error pointer is passed, so a malformed address simply gives null. Scheme and host point
  // into the parsed URI, which is why it is released only after the verdict is computed.
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool safe = scheme && g_ascii_strcasecmp(scheme, "https") == 0 && host && *host;
  g_uri_unref(uri);
  return safe;
}

Task<std::optional<UpdateCheckResponse>> DesktopUpdateApi::fetchUpdateCheck(std::string currentVersion) {
  std::optional<UpdateCheckResponse> checked = co_await _tryCheckEndpoint(currentVersion);
  // An answer that says no update exists is still an answer and stops here. Only an empty optional
  // leads to the second request, so with the default limit of 15000 ms both together can take
  // about 30 seconds.
  if (checked) co_return checked;
  std::optional<UpdateCheckResponse> listed = co_await _tryLatestFromList(currentVersion);
  co_return listed;
}

Task<std::optional<UpdateCheckResponse>> DesktopUpdateApi::_tryCheckEndpoint(std::string currentVersion) {
  ApiCall call("GET", "/updates/check");
  call.headers = ApiHeaderSet::none;
  call.timeout = timeout_;
  call.withQuery("platform", kUpdatePlatform).withQuery("current_version", currentVersion);
  ApiResponse response = co_await api_.send(std::move(call));
  if (!response.answered) {
    AppLogger::info("Desktop update check failed: " + updateFailureText(response), kUpdateLogCategory);
    co_return std::nullopt;
  }
  if (response.status() != 200) {
    AppLogger::info("Desktop update check HTTP " + std::to_string(response.status()), kUpdateLogCategory);
    co_return std::nullopt;
  }
  // Only a non-empty body that did not parse is logged here; an empty body, or JSON that is no
  // object, ends silently at the next test.
  if (!response.http.body.empty() && !response.json) {
    AppLogger::info("Desktop update check failed: answer is not JSON", kUpdateLogCategory);
    co_return std::nullopt;
  }
  if (!response.isObject()) co_return std::nullopt;
  // Stays empty when fromJson() throws, so a format error also leads on to the list request.
  std::optional<UpdateCheckResponse> read;
  try {
    read = UpdateCheckResponse::fromJson(*response.json);
  } catch (const UpdateFormatError& e) {
    AppLogger::info(std::string("Desktop update check failed: ") + e.what(), kUpdateLogCategory);
  }
  co_return read;
}

Task<std::optional<UpdateCheckResponse>> DesktopUpdateApi::_tryLatestFromList(std::string currentVersion) {
  ApiCall call("GET", "/updates");
  call.headers = ApiHeaderSet::none;
  call.timeout = timeout_;
  call.withQuery("platform", kUpdatePlatform);
  ApiResponse response = co_await api_.send(std::move(call));
  if (!response.answered) {
    AppLogger::info("Desktop update list fallback failed: " + updateFailureText(response), kUpdateLogCategory);
    co_return std::nullopt;
  }
  if (response.status() != 200) co_return std::nullopt;
  if (!response.http.body.empty() && !response.json) {
    AppLogger::info("Desktop update list fallback failed: answer is not JSON", kUpdateLogCategory);
    co_return std::nullopt;
  }
  if (!response.isObject()) co_return std::nullopt;
  std::optional<UpdateInfo> latest;
  try {
    latest = UpdateListResponse::fromJson(*response.json).latestUpdate();
  } catch (const UpdateFormatError& e) {
    AppLogger::info(std::string("Desktop update list fallback failed: ") + e.what(), kUpdateLogCategory);
    co_return std::nullopt;
  }
  // Without a version the entry can be neither compared nor snoozed, so it counts as no answer.
  if (!latest || latest->version.empty()) co_return std::nullopt;
  UpdateCheckResponse r;
  // The list request does not send the running version, so the comparison is made here.
  r.updateAvailable = latest->isNewerThan(currentVersion);
  r.latestVersion = latest->version;
  r.currentVersion = currentVersion;
  r.title = latest->title;
  r.description = latest->description;
  r.fileSize = latest->fileSize;
  r.formattedFileSize = latest->formattedFileSize;
  r.releaseDate = latest->releaseDate;
  r.isMandatory = latest->isMandatory;
  r.minimumSystemVersion = latest->minimumSystemVersion;
  r.changelog = latest->changelog;
  r.downloadUrl = latest->downloadUrl.empty() ? downloadPageUrl() : latest->downloadUrl;
  r.platform = kUpdatePlatform;
  // sha256Hash is used only when fileHash is unset.
  r.fileHash = latest->fileHash ? latest->fileHash : latest->sha256Hash;
  co_return r;
}

}  // namespace nelvo
