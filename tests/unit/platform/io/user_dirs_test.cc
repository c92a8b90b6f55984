/*
 * Checks where the per-user directories are placed and which calls create them. Each path comes
 * from an override root if one is set, otherwise from the XDG variables, with defaults under HOME.
 * The tests point HOME and the variables into temporary directories, so the real home is left
 * alone. The override root is shared by the process and has to be cleared before a test ends, or
 * later lookups would still go there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/io/environment.h"
#include "platform/io/file_util.h"
#include "platform/io/user_dirs.h"
#include "tests/fakes/engine_env.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo::platform {
using nelvo::testbed::ScopedEnv;
using nelvo::test::TempDir;

namespace {

// Gives the permission bits without the file type. If stat() fails, the zeroed struct makes the
// result 0, which no expected mode equals.
mode_t dirMode(const std::string& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(UserDirsTest, FollowsXdgVariablesAndHome) {
  TempDir dir;
  const std::string home = dir.file("home");
  ScopedEnv h("HOME", home.c_str());
  ScopedEnv tmp("TMPDIR", dir.file("t").c_str());
  const std::string id = kApplicationId;
  {
    ScopedEnv d("XDG_DATA_HOME", nullptr), c("XDG_CONFIG_HOME", nullptr), k("XDG_CACHE_HOME", nullptr);
    EXPECT_EQ(UserDirs::applicationSupport(), home + "/.local/share/" + id);
    EXPECT_EQ(UserDirs::config(), home + "/.config/" + id);
    EXPECT_EQ(UserDirs::cache(), home + "/.cache/" + id);
    EXPECT_EQ(UserDirs::documents(), home + "/Documents");
    // Nothing in the test made this directory, so asking for the path is what creates it, closed
    // to other users.
    EXPECT_EQ(dirMode(UserDirs::applicationSupport()), 0700u);
  }
  {
    // The config value ends in a slash, which must not be doubled in the result. The cache value
    // is a relative path, which is passed over in favour of the default under HOME.
    ScopedEnv d("XDG_DATA_HOME", dir.file("data").c_str()), c("XDG_CONFIG_HOME", dir.file("cfg/").c_str()),
        k("XDG_CACHE_HOME", "relative/ignored");
    EXPECT_EQ(UserDirs::applicationSupport(), dir.file("data/") + id);
    EXPECT_EQ(UserDirs::config(), dir.file("cfg/") + id);
    EXPECT_EQ(UserDirs::cache(), home + "/.cache/" + id);
    // The documents dir from the user-dirs file.
    ASSERT_TRUE(writeFileAtomic(dir.file("cfg/user-dirs.dirs"),
                                "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", 0644));
    // "$HOME" in the file is expanded and the quotes are dropped.
    EXPECT_EQ(UserDirs::documents(), home + "/Docs");
  }
  EXPECT_EQ(UserDirs::temp(), dir.file("t"));
  EXPECT_EQ(UserDirs::home(), home);
}

TEST(UserDirsTest, OverrideRootHoldsEveryDirectory) {
  TempDir dir;
  UserDirs::setOverrideRoot(dir.path());
  EXPECT_EQ(UserDirs::applicationSupport(), dir.file("data"));
  EXPECT_EQ(UserDirs::documents(), dir.file("documents"));
  EXPECT_EQ(UserDirs::cache(), dir.file("cache"));
  EXPECT_EQ(UserDirs::temp(), dir.file("tmp"));
  struct stat st {};
  // With an override root, asking for the documents path also creates the folder.
  EXPECT_EQ(stat(dir.file("documents").c_str(), &st), 0);
  UserDirs::setOverrideRoot(std::nullopt);
  // Shows that clearing the root takes effect at once.
  EXPECT_NE(UserDirs::applicationSupport(), dir.file("data"));
}

// A save dialog starts in the documents dir when there is one, else in the
// home dir; it never makes the documents dir.
TEST(UserDirsTest, DocumentsOrHomeTakesAnExistingDocumentsDirElseHome) {
  struct Case {
    const char* what;
    const char* userDirs;      // the user-dirs file, or null without one
    const char* made;          // a folder under home made before asking, or null
    const char* expected;      // under home; "" for home itself
  };
  // In the fourth row the file names Docs, which is missing, while Documents exists. The answer is
  // home: the default name is not tried once the file has named another folder.
  const Case cases[] = {
      {"the default documents dir", nullptr, "Documents", "/Documents"},
      {"no documents dir yet", nullptr, nullptr, ""},
      {"the user-dirs file's dir", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", "Docs", "/Docs"},
      {"the user-dirs file's dir is missing", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", "Documents", ""},
      {"documents switched off (the home dir)", "XDG_DOCUMENTS_DIR=\"$HOME\"\n", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each row keeps folders made for one case from deciding the next.
    TempDir dir;
    const std::string home = dir.file("home");
    ASSERT_TRUE(ensureDir(home, 0700));
    ScopedEnv h("HOME", home.c_str());
    ScopedEnv config("XDG_CONFIG_HOME", dir.file("cfg").c_str());
    ASSERT_TRUE(ensureDir(dir.file("cfg"), 0700));
    if (c.userDirs) {
      ASSERT_TRUE(writeFileAtomic(dir.file("cfg/user-dirs.dirs"), c.userDirs, 0644));
    }
    if (c.made) {
      ASSERT_TRUE(ensureDir(home + "/" + c.made, 0755));
    }
    EXPECT_EQ(UserDirs::documentsOrHome(), home + c.expected);
    struct stat st {};
    // In these rows the test makes no folder under home, so a Documents folder found now could
    // only come from the call above.
    if (!c.made) {
      EXPECT_NE(stat((home + "/Documents").c_str(), &st), 0) << "made a documents dir";
    }
  }
  // Under a test's root: its documents dir while it exists, else its home.
  TempDir root;
  UserDirs::setOverrideRoot(root.path());
  // This lookup must not create the documents folder, unlike documents() under the same kind of
  // root. If it did, the answer here would already be the documents path.
  EXPECT_EQ(UserDirs::documentsOrHome(), root.file("home"));
  ASSERT_TRUE(ensureDir(root.file("documents"), 0700));
  EXPECT_EQ(UserDirs::documentsOrHome(), root.file("documents"));
  UserDirs::setOverrideRoot(std::nullopt);
}

}  // namespace

}  // namespace nelvo::platform
