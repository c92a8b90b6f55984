// The GTK save dialog, run in a process of its own (its user folders, and so
// GTK's list of recently used files, are the test's) and answered like a
// user: where it starts, and that the saved file does not join the user's
// recently used files while the user's own entries stay.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/io/file_util.h"
#include "tests/ui/linux/runner/launcher_test_support.h"

namespace nelvo::testing {
namespace {

namespace fs = std::filesystem;

// A list of recently used files as the desktop keeps it, with one entry of
// the user's own, made now (GTK drops entries older than 30 days when it
// writes the list).
constexpr const char* kUsersEntry = "file:///home/someone/letter.odt";
std::string recentList() {
  GDateTime* now = g_date_time_new_now_utc();
  gchar* stamp = g_date_time_format(now, "%Y-%m-%dT%H:%M:%SZ");
  const std::string at = stamp;
  g_free(stamp);
  g_date_time_unref(now);
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0"
      xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
  <bookmark href=")") +
         kUsersEntry + R"(" added=")" + at + R"(" modified=")" + at + R"(" visited=")" + at + R"(">
    <info>
      <metadata owner="http://freedesktop.org">
        <mime:mime-type type="application/vnd.oasis.opendocument.text"/>
        <bookmark:applications>
          <bookmark:application name="writer" exec="'writer %u'" modified=")" +
         at + R"(" count="1"/>
        </bookmark:applications>
      </metadata>
    </info>
  </bookmark>
</xbel>
)";
}

struct StartCase {
  const char* name;
  const char* userDirs;     // the user-dirs file, or null without one
  const char* documents;    // a documents folder made under home, or null
  bool givenFolder;         // the caller names a folder of its own
  const char* startsUnder;  // where the dialog starts, under the test's folder
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class GtkFileSelectorTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(GtkFileSelectorTest, StartsInTheRightFolderAndKeepsTheSavedFileOffTheRecentList) {
  const StartCase& c = GetParam();
  TempDir dirs;
  const std::string home = dirs.path() + "/home";
  const std::string config = dirs.path() + "/config";
  const std::string data = dirs.path() + "/data";
  for (const auto& d : {home, config, data, dirs.path() + "/elsewhere"}) fs::create_directories(d);
  if (c.userDirs) {
    ASSERT_TRUE(platform::writeFileAtomic(config + "/user-dirs.dirs", c.userDirs, 0644));
  }
  if (c.documents) fs::create_directories(home + "/" + c.documents);
  const std::string recent = data + "/recently-used.xbel";
  const std::string before = recentList();
  ASSERT_TRUE(platform::writeFileAtomic(recent, before, 0600));

  std::vector<std::string> argv{programsDirectory() + "/nelvo_save_dialog_probe", "app-log-20250302_140509.txt"};
  if (c.givenFolder) argv.push_back(dirs.path() + "/elsewhere");
  ChildProcess dialog(argv, {{"HOME", home}, {"XDG_CONFIG_HOME", config}, {"XDG_DATA_HOME", data}});
  ASSERT_TRUE(waitFor([&] { return dialog.output().find("saved ") != std::string::npos; }, 60000))
      << dialog.output();
  const std::string folder = dirs.path() + c.startsUnder;
  EXPECT_NE(dialog.output().find("folder " + folder + "\n"), std::string::npos) << dialog.output();
  const std::string saved = folder + "/app-log-20250302_140509.txt";
  EXPECT_NE(dialog.output().find("saved " + saved + "\n"), std::string::npos) << dialog.output();
  EXPECT_EQ(platform::readFile(saved), "saved log\n");

  // GTK writes its list anew after the save: the user's entry is still in
  // it, the saved file is not.
  std::string list;
  EXPECT_TRUE(waitFor(
      [&] {
        list = platform::readFile(recent).value_or("");
        return list != before && list.find(kUsersEntry) != std::string::npos &&
               list.find("app-log-20250302_140509.txt") == std::string::npos;
      },
      30000))
      << "the recently used files after the save:\n"
      << list << "\n"
      << dialog.output();
}

INSTANTIATE_TEST_SUITE_P(
    Folders, GtkFileSelectorTest,
    ::testing::Values(StartCase{"DocumentsFolder", nullptr, "Documents", false, "/home/Documents"},
                      StartCase{"UserDirsDocumentsFolder", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", "Papers", false,
                                "/home/Papers"},
                      StartCase{"NoDocumentsFolderHome", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", nullptr, false,
                                "/home"},
                      StartCase{"TheCallersFolder", nullptr, "Documents", true, "/elsewhere"}),
    [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace nelvo::testing
