#pragma once
// Asks the service whether a newer desktop build exists: the check endpoint
// first, the release list only when the check gave no usable answer. Both
// requests are anonymous (no client tag, no account token). Never fails:
// every failure is logged under "app_update" and reads as no answer.
#include <optional>
#include <string>

#include "core/http/nelvo_api.h"
#include "core/models/update_info.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"

namespace nelvo {

class DesktopUpdateApi {
 public:
  static constexpr platform::Millis kDefaultTimeout{15000};

  // `api` decides the base URL and HTTP client; `timeout` bounds each request.
  explicit DesktopUpdateApi(NelvoApi api = NelvoApi(), platform::Millis timeout = kDefaultTimeout);
  virtual ~DesktopUpdateApi() = default;

  // None when neither endpoint gave a usable answer.
  virtual platform::Task<std::optional<UpdateCheckResponse>> fetchUpdateCheck(std::string currentVersion);

  // The web site's download page for this platform.
  static std::string downloadPageUrl();
  // Only an https address with a host is ever handed to the browser.
  static bool isSafeDownloadUrl(const std::string& url);

 private:
  platform::Task<std::optional<UpdateCheckResponse>> _tryCheckEndpoint(std::string currentVersion);
  platform::Task<std::optional<UpdateCheckResponse>> _tryLatestFromList(std::string currentVersion);

  NelvoApi api_;
  platform::Millis timeout_;
};

}  // namespace nelvo
