/*
 * Reads and writes the update service's answers and compares versions. The small readers at the
 * top give none for an absent or null member and mostly throw UpdateFormatError for a wrong kind;
 * dates and the release record's changelog are read leniently. UpdateInfo fills most gaps with
 * defaults, while UpdateCheckResponse keeps many of them visible as empty optionals and turns into
 * an UpdateInfo through toUpdateInfo when an update is available. UpdateListResponse holds
 * UpdateInfo entries and fails as a whole if one of them does.
 */
#include "core/models/update_info.h"

#include <cstdio>
#include <limits>

#include "platform/io/json_read.h"

namespace nelvo {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

const json& updateMember(const json& object, const char* key) { return ModelJson::member(object, key); }

std::optional<std::string> updateText(const json& object, const char* key) {
  const json& v = updateMember(object, key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) throw UpdateFormatError(std::string("\"") + key + "\" is not a text");
  return v.get<std::string>();
}

std::optional<bool> updateBool(const json& object, const char* key) {
  const json& v = updateMember(object, key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_boolean()) throw UpdateFormatError(std::string("\"") + key + "\" is not a boolean");
  return v.get<bool>();
}

std::optional<std::int64_t> updateInt(const json& object, const char* key) {
  const json& v = updateMember(object, key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_number_integer()) throw UpdateFormatError(std::string("\"") + key + "\" is not an integer");
  // The library stores parsed non-negative numbers as unsigned, and get would wrap large ones:
  // 9223372036854775808, one above the int64 limit, would come out negative. Negative numbers are
  // stored as signed and need no test.
  if (v.is_number_unsigned() &&
      v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw UpdateFormatError(std::string("\"") + key + "\" is out of range");
  }
  return v.get<std::int64_t>();
}

// A byte count below zero cannot be a file's size; it reads as absent.
std::optional<std::int64_t> updateSize(const json& object, const char* key) {
  auto size = updateInt(object, key);
  if (size && *size < 0) return std::nullopt;
  return size;
}

// Unlike the readers above, a value of the wrong kind gives none without a format error, so a bad
// date does not cost the whole record.
std::optional<WallTime> updateDate(const json& object, const char* key) {
  const json& v = updateMember(object, key);
  if (!v.is_string()) return std::nullopt;
  return WallTimes::parseIso8601(v.get<std::string>());
}

// A changelog entry is a text, or an object whose "item" holds the text.
std::vector<std::string> changelogItems(const json& list) {
  std::vector<std::string> out;
  for (const json& entry : list) {
    const json& item = entry.is_object() ? updateMember(entry, "item") : entry;
    // {"item": "Fixed"} gives "Fixed" and a plain "Fixed" gives itself. An object without an item
    // falls back to the text form of the whole object, so the entry is not dropped.
    out.push_back(ModelJson::textForm(item.is_null() ? entry : item));
  }
  return out;
}

// The update check's answer must hold a list, when it holds one at all.
std::vector<std::string> checkChangelog(const json& object) {
  const json& v = updateMember(object, "changelog");
  if (v.is_null()) return {};
  if (!v.is_array()) throw UpdateFormatError("\"changelog\" is not a list");
  return changelogItems(v);
}

// The release record reads leniently: anything but a list is no changelog.
std::vector<std::string> infoChangelog(const json& object) {
  const json& v = updateMember(object, "changelog");
  return v.is_array() ? changelogItems(v) : std::vector<std::string>{};
}

// Parts that are not numbers are dropped, not counted as zero: "1.x.3" gives 1 and 3.
std::vector<std::int64_t> versionNumbers(const std::string& version) {
  std::vector<std::int64_t> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = version.find('.', start);
    std::string part = version.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (auto n = ModelJson::parseDecimal(part)) out.push_back(*n);
    // Tested after the part is stored, so the text behind the last dot, or a version with no dot,
    // is still taken in.
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

json optionalText(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

}  // namespace

// --- UpdateInfo

UpdateInfo UpdateInfo::fromJson(const json& j) {
  UpdateInfo u;
  u.id = updateInt(j, "id").value_or(0);
  // The version may come under either key; latest_version wins when both are there, and "version"
  // is the key toJson writes.
  auto latest = updateText(j, "latest_version");
  u.version = latest ? *latest : updateText(j, "version").value_or("");
  u.title = updateText(j, "title").value_or("");
  u.description = updateText(j, "description").value_or("");
  u.downloadUrl = updateText(j, "download_url").value_or("");
  u.fileSize = updateSize(j, "file_size").value_or(0);
  auto formatted = updateText(j, "formatted_file_size");
  // Needs fileSize to be read already, as the text is worked out from it when none is supplied.
  u.formattedFileSize = formatted ? *formatted : _formatFileSize(u.fileSize);
  // Without a usable date the moment of reading is taken, so the same record read twice can
  // differ.
  u.releaseDate = updateDate(j, "release_date").value_or(WallTimes::now());
  u.minimumSystemVersion = updateText(j, "minimum_system_version").value_or("10.0");
  u.isMandatory = updateBool(j, "is_mandatory").value_or(false);
  u.platform = updateText(j, "platform").value_or("windows");
  u.downloadCount = updateInt(j, "download_count").value_or(0);
  u.changelog = infoChangelog(j);
  u.fileHash = updateText(j, "file_hash");
  u.sha256Hash = updateText(j, "sha256_hash");
  return u;
}

// Writes the full set of keys, with null for a missing hash, so fromJson can read the record back;
// ordered_json keeps the keys in this order.
ordered_json UpdateInfo::toJson() const {
  ordered_json j;
  j["id"] = id;
  j["version"] = version;
  j["title"] = title;
  j["description"] = description;
  j["download_url"] = downloadUrl;
  j["file_size"] = fileSize;
  j["formatted_file_size"] = formattedFileSize;
  j["release_date"] = WallTimes::toIso8601Utc(releaseDate);
  j["minimum_system_version"] = minimumSystemVersion;
  j["platform"] = platform;
  j["is_mandatory"] = isMandatory;
  j["download_count"] = downloadCount;
  j["changelog"] = changelog;
  j["file_hash"] = optionalText(fileHash);
  j["sha256_hash"] = optionalText(sha256Hash);
  return j;
}

bool UpdateInfo::isNewerThan(const std::string& other) const { return _compareVersions(version, other) > 0; }

std::string UpdateInfo::toString() const { return "UpdateInfo(version: " + version + ", title: " + title + ")"; }

// Divides by 1024 until the number is below 1024 or the units run out: 1536 gives "1.50 KB", 500
// gives "500.00 B", and 1024 TB stays in TB. Zero and negative counts give "0 B".
std::string UpdateInfo::_formatFileSize(std::int64_t bytes) {
  if (bytes < 1) return "0 B";
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double size = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (size >= 1024 && unit + 1 < std::size(kUnits)) {
    size /= 1024;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %s", size, kUnits[unit]);
  return text;
}

// Compares number by number from the left, filling the shorter version with zeros. "1.10" beats
// "1.9" because 10 is above 9, which a text comparison would get wrong, and "1.2" equals "1.2.0",
// so isNewerThan is false for that pair.
int UpdateInfo::_compareVersions(const std::string& a, const std::string& b) {
  const auto left = versionNumbers(a);
  const auto right = versionNumbers(b);
  const std::size_t places = std::max(left.size(), right.size());
  for (std::size_t i = 0; i < places; ++i) {
    const std::int64_t l = i < left.size() ? left[i] : 0;
    const std::int64_t r = i < right.size() ? right[i] : 0;
    if (l != r) return l < r ? -1 : 1;
  }
  return 0;
}

// --- UpdateCheckResponse

UpdateCheckResponse UpdateCheckResponse::fromJson(const json& j) {
  UpdateCheckResponse r;
  r.updateAvailable = updateBool(j, "update_available").value_or(false);
  r.latestVersion = updateText(j, "latest_version").value_or("");
  r.currentVersion = updateText(j, "current_version").value_or("");
  r.title = updateText(j, "title");
  r.description = updateText(j, "description");
  r.downloadUrl = updateText(j, "download_url");
  r.fileSize = updateSize(j, "file_size");
  r.formattedFileSize = updateText(j, "formatted_file_size");
  r.releaseDate = updateDate(j, "release_date");
  r.isMandatory = updateBool(j, "is_mandatory");
  r.minimumSystemVersion = updateText(j, "minimum_system_version");
  r.changelog = checkChangelog(j);
  r.platform = updateText(j, "platform").value_or("windows");
  r.fileHash = updateText(j, "file_hash");
  r.message = updateText(j, "message");
  return r;
}

ordered_json UpdateCheckResponse::toJson() const {
  ordered_json j;
  j["update_available"] = updateAvailable;
  j["latest_version"] = latestVersion;
  j["current_version"] = currentVersion;
  j["platform"] = platform;
  // From here on an absent value leaves its key out instead of writing null; reading back gives
  // none either way.
  if (title) j["title"] = *title;
  if (description) j["description"] = *description;
  if (downloadUrl) j["download_url"] = *downloadUrl;
  if (fileSize) j["file_size"] = *fileSize;
  if (formattedFileSize) j["formatted_file_size"] = *formattedFileSize;
  if (releaseDate) j["release_date"] = WallTimes::toIso8601Utc(*releaseDate);
  if (isMandatory) j["is_mandatory"] = *isMandatory;
  if (minimumSystemVersion) j["minimum_system_version"] = *minimumSystemVersion;
  if (!changelog.empty()) {
    ordered_json items = ordered_json::array();
    // Wrapped as {"item": text}, one of the two forms changelogItems accepts.
    for (const auto& entry : changelog) items.push_back(ordered_json{{"item", entry}});
    j["changelog"] = std::move(items);
  }
  if (fileHash) j["file_hash"] = *fileHash;
  if (message) j["message"] = *message;
  return j;
}

UpdateInfo UpdateCheckResponse::toUpdateInfo() const {
  // Check updateAvailable before calling. An answer that omits the flag reads as false and throws
  // here too.
  if (!updateAvailable) throw UpdateStateError("Cannot convert to UpdateInfo when no update is available");
  UpdateInfo u;
  // UpdateCheckResponse holds neither an id nor a download count, so both are 0.
  u.id = 0;
  u.version = latestVersion;
  u.title = title.value_or("Update Available");
  u.description = description.value_or("A new version is available");
  u.downloadUrl = downloadUrl.value_or("");
  u.fileSize = fileSize.value_or(0);
  u.formattedFileSize = formattedFileSize.value_or("");
  u.releaseDate = releaseDate.value_or(WallTimes::now());
  u.minimumSystemVersion = minimumSystemVersion.value_or("10.0");
  u.platform = platform;
  u.isMandatory = isMandatory.value_or(false);
  u.downloadCount = 0;
  u.changelog = changelog;
  u.fileHash = fileHash.value_or("");
  u.sha256Hash = std::nullopt;
  return u;
}

// --- UpdateListResponse

UpdateListResponse UpdateListResponse::fromJson(const json& j) {
  UpdateListResponse r;
  const json& updates = updateMember(j, "updates");
  // Absent or null leaves an empty list, which latestUpdate reports as none.
  if (!updates.is_null()) {
    if (!updates.is_array()) throw UpdateFormatError("\"updates\" is not a list");
    for (const json& entry : updates) {
      if (!entry.is_object()) throw UpdateFormatError("an entry of \"updates\" is not an object");
      r.updates.push_back(UpdateInfo::fromJson(entry));
    }
  }
  // Taken from the answer, not counted, so it may differ from updates.size().
  r.total = updateInt(j, "total").value_or(0);
  r.platform = updateText(j, "platform").value_or("windows");
  return r;
}

ordered_json UpdateListResponse::toJson() const {
  ordered_json j;
  ordered_json list = ordered_json::array();
  for (const auto& u : updates) list.push_back(u.toJson());
  j["updates"] = std::move(list);
  j["total"] = total;
  j["platform"] = platform;
  return j;
}

std::optional<UpdateInfo> UpdateListResponse::latestUpdate() const {
  if (updates.empty()) return std::nullopt;
  // The first entry is taken without comparing versions, so it is the latest only if the service
  // lists the newest first.
  return updates.front();
}

}  // namespace nelvo
