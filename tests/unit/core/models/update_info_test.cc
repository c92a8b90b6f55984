// The update records read as the service sends them, the size text and the
// version rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/models/update_info.h"
#include "platform/async/clock.h"

namespace nelvo {
namespace {

using nlohmann::json;

TEST(UpdateInfoSizeText, Table) {
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},          {-5, "0 B"},           {1, "1.00 B"},
      {500, "500.00 B"},   {1536, "1.50 KB"},     {1048576, "1.00 MB"},
      {1073741824, "1.00 GB"}, {std::int64_t{1} << 40, "1.00 TB"}, {std::int64_t{1} << 50, "1024.00 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(UpdateInfo::_formatFileSize(c.bytes), c.text) << c.bytes;
}

TEST(UpdateInfoVersions, Table) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.10", "1.9", 1},   {"2.0", "2", 0},       {"1.2.3", "1.2.3", 0}, {"1.2.4", "1.2.3", 1},
      {"1.2", "1.2.0", 0},  {"1.2.beta", "1.2", 0}, {"", "0", 0},         {"v2", "0", 0},
      {"v2", "1", -1},      {"1.0", "1.0.1", -1},
      // A part too large for 64 bits is not a number: it is dropped.
      {"1.99999999999999999999999", "1", 0},
      {"2.99999999999999999999999.1", "2.1", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpdateInfo::_compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(UpdateInfo::_compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
  UpdateInfo u;
  u.version = "1.2.4";
  EXPECT_TRUE(u.isNewerThan("1.2.3"));
  u.version = "1.2.3";
  EXPECT_FALSE(u.isNewerThan("1.2.3"));
}

TEST(UpdateCheckResponseRead, DefaultsAndChangelogForms) {
  platform::ScopedVirtualClock clock;
  auto empty = UpdateCheckResponse::fromJson(json::object());
  EXPECT_FALSE(empty.updateAvailable);
  EXPECT_EQ(empty.latestVersion, "");
  EXPECT_EQ(empty.platform, "windows");
  EXPECT_TRUE(empty.changelog.empty());
  EXPECT_FALSE(empty.releaseDate);

  auto r = UpdateCheckResponse::fromJson(json{
      {"update_available", true},
      {"latest_version", "2.0.0"},
      {"release_date", "not a date"},
      {"file_size", -3},
      {"title", nullptr},
      {"changelog", json::array({"plain", json{{"item", "from item"}}, json{{"note", 5}}, 7})}});
  EXPECT_FALSE(r.releaseDate) << "a text that is no date reads as absent";
  EXPECT_FALSE(r.fileSize) << "a negative size reads as absent";
  EXPECT_FALSE(r.title);
  ASSERT_EQ(r.changelog.size(), 4u);
  EXPECT_EQ(r.changelog[0], "plain");
  EXPECT_EQ(r.changelog[1], "from item");
  EXPECT_EQ(r.changelog[2], R"({"note":5})");
  EXPECT_EQ(r.changelog[3], "7");
}

TEST(UpdateCheckResponseRead, WrongTypesFailTheAnswer) {
  for (const json& body : {json{{"update_available", "true"}}, json{{"update_available", 1}},
                           json{{"latest_version", 2}}, json{{"file_size", "12"}},
                           json{{"changelog", "one"}}, json{{"is_mandatory", "yes"}}}) {
    EXPECT_THROW(UpdateCheckResponse::fromJson(body), UpdateFormatError) << body.dump();
  }
}

TEST(UpdateCheckResponseConvert, DefaultsAndStateError) {
  platform::ScopedVirtualClock clock;
  UpdateCheckResponse none;
  try {
    none.toUpdateInfo();
    ADD_FAILURE() << "no error";
  } catch (const UpdateStateError& e) {
    EXPECT_STREQ(e.what(), "Cannot convert to UpdateInfo when no update is available");
  }
  UpdateCheckResponse r;
  r.updateAvailable = true;
  r.latestVersion = "2.1.0";
  r.platform = "linux";
  UpdateInfo u = r.toUpdateInfo();
  EXPECT_EQ(u.version, "2.1.0");
  EXPECT_EQ(u.title, "Update Available");
  EXPECT_EQ(u.description, "A new version is available");
  EXPECT_EQ(u.downloadUrl, "");
  EXPECT_EQ(u.minimumSystemVersion, "10.0");
  EXPECT_EQ(u.platform, "linux");
  EXPECT_FALSE(u.isMandatory);
  EXPECT_EQ(u.fileHash, "");
  EXPECT_FALSE(u.sha256Hash);
  EXPECT_EQ(WallTimes::toEpochMs(u.releaseDate), clock->wallNowMs());
}

TEST(UpdateCheckResponseWrite, KeysInOrderAndOnlyWhenPresent) {
  UpdateCheckResponse r;
  r.updateAvailable = true;
  r.latestVersion = "2.0";
  r.currentVersion = "1.0";
  r.fileSize = 10;
  r.changelog = {"a"};
  r.message = "m";
  EXPECT_EQ(r.toJson().dump(),
            R"({"update_available":true,"latest_version":"2.0","current_version":"1.0","platform":"windows",)"
            R"("file_size":10,"changelog":[{"item":"a"}],"message":"m"})");
}

TEST(UpdateInfoRead, DefaultsFallbacksAndText) {
  platform::ScopedVirtualClock clock;
  auto u = UpdateInfo::fromJson(json{{"version", "1.5"},
                                     {"file_size", 1536},
                                     {"release_date", "garbage"},
                                     {"changelog", json::array({"x", json{{"item", 3}}, json{{"item", nullptr}}})}});
  EXPECT_EQ(u.version, "1.5");
  EXPECT_EQ(u.formattedFileSize, "1.50 KB");
  EXPECT_EQ(WallTimes::toEpochMs(u.releaseDate), clock->wallNowMs());
  EXPECT_EQ(u.platform, "windows");
  EXPECT_EQ(u.minimumSystemVersion, "10.0");
  EXPECT_EQ(u.changelog, (std::vector<std::string>{"x", "3", R"({"item":null})"}));
  EXPECT_EQ(u.toString(), "UpdateInfo(version: 1.5, title: )");
  EXPECT_EQ(UpdateInfo::fromJson(json{{"latest_version", "2"}, {"version", "1"}}).version, "2");
  EXPECT_TRUE(UpdateInfo::fromJson(json{{"changelog", "not a list"}}).changelog.empty());
  EXPECT_EQ(UpdateInfo::fromJson(json{{"file_size", -1}}).fileSize, 0);
  EXPECT_EQ(UpdateInfo::fromJson(json{{"version", "3"}, {"title", "a"}}),
            UpdateInfo::fromJson(json{{"version", "3"}, {"title", "b"}}));

  auto j = u.toJson();
  std::string keys;
  for (const auto& [k, v] : j.items()) keys += k + ",";
  EXPECT_EQ(keys,
            "id,version,title,description,download_url,file_size,formatted_file_size,release_date,"
            "minimum_system_version,platform,is_mandatory,download_count,changelog,file_hash,sha256_hash,");
  EXPECT_TRUE(j["file_hash"].is_null());
}

TEST(UpdateListResponseRead, FirstEntryCountsNotTheHighest) {
  auto list = UpdateListResponse::fromJson(
      json{{"updates", json::array({json{{"version", "1.4.0"}}, json{{"version", "1.5.0"}}})}, {"total", 2}});
  ASSERT_TRUE(list.latestUpdate());
  EXPECT_EQ(list.latestUpdate()->version, "1.4.0");
  EXPECT_EQ(list.platform, "windows");
  EXPECT_FALSE(UpdateListResponse::fromJson(json::object()).latestUpdate());
  EXPECT_EQ(list.toJson()["updates"].size(), 2u);
}

}  // namespace
}  // namespace nelvo
