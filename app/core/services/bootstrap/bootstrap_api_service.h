#pragma once
// The service's current settings for this client ("/bootstrap"): maintenance
// and whether this version must be updated.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/services/account/owner_session_account.h"
#include "platform/async/task.h"
#include "platform/io/http_client.h"

namespace nelvo {

struct NelvoBootstrapConfig {
  bool maintenance = false;
  std::optional<std::string> announcement;

  static NelvoBootstrapConfig fromJson(const nlohmann::json& json);
};

struct NelvoUpdateInfo {
  std::optional<std::string> platform;
  std::optional<std::string> currentVersion;
  std::optional<std::string> latestVersion;
  std::optional<std::string> minVersion;
  bool isMandatory = false;
  std::optional<std::string> storeUrl;
  std::optional<std::string> message;

  static NelvoUpdateInfo fromJson(const nlohmann::json& json);
};

struct NelvoBootstrapResult {
  NelvoBootstrapConfig config;
  std::optional<NelvoUpdateInfo> update;

  // The answer object: its "data" object when there is one, else the top level.
  static NelvoBootstrapResult fromJson(const nlohmann::json& json);
};

class BootstrapApiService {
 public:
  // A signed-in `account` (none: anonymous) adds its bearer to the request.
  explicit BootstrapApiService(OwnerSessionAccountSource account, std::shared_ptr<platform::HttpClient> http = nullptr);

  // Never raises: every failure is logged as a warning and gives none.
  platform::Task<std::optional<NelvoBootstrapResult>> fetchBootstrap();

 private:
  static platform::Task<std::optional<NelvoBootstrapResult>> run(std::shared_ptr<platform::HttpClient> http,
                                                                  std::shared_ptr<OwnerSessionAccount> account);

  OwnerSessionAccountSource account_;
  std::shared_ptr<platform::HttpClient> http_;
};

}  // namespace nelvo
