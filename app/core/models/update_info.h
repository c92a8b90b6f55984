#pragma once
// The records of the desktop update check: the answer of the check endpoint,
// one release as the client handles it, and the answer of the release list.
// Readers are lenient about missing and null fields (each has its default)
// and strict about a field of the wrong JSON type, which fails the whole
// answer with UpdateFormatError.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/models/wall_time.h"

namespace nelvo {

// An answer field of the wrong JSON type.
class UpdateFormatError : public std::runtime_error {
 public:
  explicit UpdateFormatError(const std::string& what) : std::runtime_error(what) {}
};

// A record used in a state it does not support.
class UpdateStateError : public std::logic_error {
 public:
  explicit UpdateStateError(const std::string& what) : std::logic_error(what) {}
};

struct UpdateInfo {
  std::int64_t id = 0;
  std::string version;
  std::string title;
  std::string description;
  std::string downloadUrl;
  std::int64_t fileSize = 0;
  std::string formattedFileSize;
  WallTime releaseDate{};
  std::string minimumSystemVersion = "10.0";
  bool isMandatory = false;
  std::string platform = "windows";
  std::int64_t downloadCount = 0;
  std::vector<std::string> changelog;
  std::optional<std::string> fileHash;
  std::optional<std::string> sha256Hash;

  static UpdateInfo fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  // Strictly newer than `other` by the numeric version rule.
  bool isNewerThan(const std::string& other) const;
  // "UpdateInfo(version: …, title: …)".
  std::string toString() const;

  // Equal when the versions are equal.
  bool operator==(const UpdateInfo& other) const { return version == other.version; }
  std::size_t hash() const { return std::hash<std::string>{}(version); }

  // "0 B" below 1, otherwise two decimals and the unit ("1.50 KB"); the
  // unit stops at "TB".
  static std::string _formatFileSize(std::int64_t bytes);
  // <0, 0, >0 as `a` is older than, equal to or newer than `b`. Each part
  // between dots that is a whole number counts; other parts (and numbers
  // too large for 64 bits) are dropped; missing places count as 0.
  static int _compareVersions(const std::string& a, const std::string& b);
};

struct UpdateCheckResponse {
  bool updateAvailable = false;
  std::string latestVersion;
  std::string currentVersion;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> downloadUrl;
  std::optional<std::int64_t> fileSize;
  std::optional<std::string> formattedFileSize;
  std::optional<WallTime> releaseDate;
  std::optional<bool> isMandatory;
  std::optional<std::string> minimumSystemVersion;
  std::vector<std::string> changelog;
  std::string platform = "windows";
  std::optional<std::string> fileHash;
  std::optional<std::string> message;

  static UpdateCheckResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  // Throws UpdateStateError when no update is available.
  UpdateInfo toUpdateInfo() const;
};

struct UpdateListResponse {
  std::vector<UpdateInfo> updates;
  std::int64_t total = 0;
  std::string platform = "windows";

  static UpdateListResponse fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
  // The first entry as the service sent it; the list is not sorted.
  std::optional<UpdateInfo> latestUpdate() const;
};

}  // namespace nelvo
