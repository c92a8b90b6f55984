/*
 * Exercises a JSON-backed preference store against real files in a temporary directory. Calling
 * useFile() again on the same path makes the store read from disk, which is how the tests tell
 * saved values from those merely held in memory. A hook that runs between writing the temporary
 * file and renaming it lets them count writes, kill the process at that point or make the rename
 * fail. Store and hook are shared by the whole process, so the fixture resets both after each
 * test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/io/file_util.h"
#include "platform/io/preferences.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo::platform {
using nelvo::test::TempDir;

namespace {

// Lists the names in a folder without "." and "..", in whatever order the system gives them. A
// folder that cannot be opened gives an empty list, because the loop condition turns a null handle
// into its end.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  while (struct dirent* e = d ? readdir(d) : nullptr) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  if (d) closedir(d);
  return out;
}

class PreferencesTest : public testing::Test {
 protected:
  // The "prefs" folder does not exist yet at this point, so the first successful write also has to
  // create it.
  void SetUp() override { Preferences::useFile(path()); }
  // The hook goes first because it may refer to a local variable of the test body that has just
  // ended. The store is then pointed away from the file before dir_ is destroyed.
  void TearDown() override {
    setBeforeRenameHookForTests(nullptr);
    Preferences::useFile(std::nullopt);
  }
  std::string path() const { return dir_.file("prefs/preferences.json"); }
  TempDir dir_;
};

TEST_F(PreferencesTest, ValuesOfEveryTypeSurviveAReload) {
  auto& p = Preferences::instance();
  EXPECT_FALSE(p.getString("missing"));
  ASSERT_TRUE(p.setString("s", "h\xc3\xa9llo \"q\""));
  ASSERT_TRUE(p.setBool("b", false));
  ASSERT_TRUE(p.setInt("i", 1'700'000'000'123));
  ASSERT_TRUE(p.setInt("neg", -5));
  ASSERT_TRUE(p.setDouble("d", 0.1));
  ASSERT_TRUE(p.setDouble("whole", 2.0));
  ASSERT_TRUE(p.setStringList("l", {"a", "", "c"}));
  ASSERT_TRUE(p.setStringList("empty", {}));

  Preferences::useFile(path());  // the store reads the file again
  auto& q = Preferences::instance();
  EXPECT_EQ(q.getString("s"), "h\xc3\xa9llo \"q\"");
  EXPECT_EQ(q.getBool("b"), false);
  EXPECT_EQ(q.getInt("i"), 1'700'000'000'123);
  EXPECT_EQ(q.getInt("neg"), -5);
  EXPECT_EQ(q.getDouble("d"), 0.1);
  // getDouble() also accepts integers, so this check alone would not notice 2.0 being saved as 2.
  // The getInt() check after it does.
  EXPECT_EQ(q.getDouble("whole"), 2.0);
  EXPECT_FALSE(q.getInt("whole"));  // a double stays a double
  EXPECT_EQ(q.getStringList("l"), (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(q.getStringList("empty"), std::vector<std::string>{});
  // Asking for "missing" above must not have added a key.
  EXPECT_EQ(q.keys().size(), 8u);

  struct stat st {};
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PreferencesTest, WrongTypeReadsAsAbsentAndRemoveAndClearPersist) {
  auto& p = Preferences::instance();
  ASSERT_TRUE(p.setString("k", "1"));
  EXPECT_FALSE(p.getInt("k"));
  EXPECT_FALSE(p.getBool("k"));
  EXPECT_FALSE(p.getStringList("k"));
  ASSERT_TRUE(p.setInt("n", 3));
  EXPECT_EQ(p.getDouble("n"), 3.0);  // an int reads as a double
  // JSON has no form for NaN, so the setter refuses it and leaves no key behind.
  EXPECT_FALSE(p.setDouble("nan", std::nan("")));
  EXPECT_FALSE(p.containsKey("nan"));

  EXPECT_TRUE(p.remove("k"));
  // The second call finds nothing to remove and says so by returning false.
  EXPECT_FALSE(p.remove("k"));
  Preferences::useFile(path());
  EXPECT_FALSE(Preferences::instance().containsKey("k"));
  EXPECT_TRUE(Preferences::instance().containsKey("n"));
  ASSERT_TRUE(Preferences::instance().clear());
  Preferences::useFile(path());
  EXPECT_TRUE(Preferences::instance().keys().empty());
}

// Services keep the store they were handed at start: pointing the
// process-wide store at another file reaches them as well, while a store
// opened on a file of its own stays there.
TEST_F(PreferencesTest, AHeldStoreFollowsTheFileTheProcessStoreIsPointedAt) {
  // This reference is kept over several useFile() calls, so the store has to change its contents
  // in place; a new object for each file would leave the reference behind.
  Preferences& held = Preferences::instance();
  ASSERT_TRUE(held.setString("where", "first"));
  const std::string other = dir_.file("other/preferences.json");
  Preferences::useFile(other);
  EXPECT_EQ(&Preferences::instance(), &held);
  EXPECT_EQ(held.path(), other);
  EXPECT_FALSE(held.containsKey("where"));
  ASSERT_TRUE(held.setString("where", "second"));
  Preferences::useFile(path());
  EXPECT_EQ(held.getString("where"), "first");

  // A store built directly on a path is separate from the process-wide one, so the useFile() call
  // that follows must not move it.
  Preferences own(other);
  Preferences::useFile(path());
  EXPECT_EQ(own.path(), other);
  EXPECT_EQ(own.getString("where"), "second");
}

TEST_F(PreferencesTest, CorruptFileReadsAsEmptyAndIsKeptAside) {
  // No store write has created the folder yet, and writeFileAtomic() does not make missing
  // parents.
  ASSERT_TRUE(ensureDir(dir_.file("prefs")));
  const std::string garbage = "{\"half\": \"writ";
  ASSERT_TRUE(writeFileAtomic(path(), garbage));
  Preferences::useFile(path());
  auto& p = Preferences::instance();
  EXPECT_TRUE(p.keys().empty());
  ASSERT_TRUE(p.lastCorruptBackup());
  // The backup holds the damaged bytes unchanged, so whatever was in the file can still be
  // recovered by hand.
  EXPECT_EQ(readFile(*p.lastCorruptBackup()), garbage);
  // New writes go to a fresh file; the kept copy stays.
  ASSERT_TRUE(p.setBool("fresh", true));
  EXPECT_EQ(readFile(*p.lastCorruptBackup()), garbage);
  Preferences::useFile(path());
  EXPECT_EQ(Preferences::instance().getBool("fresh"), true);

  // A JSON value that is not an object is just as unusable.
  ASSERT_TRUE(writeFileAtomic(path(), "[1,2]"));
  Preferences::useFile(path());
  EXPECT_TRUE(Preferences::instance().keys().empty());
  EXPECT_TRUE(Preferences::instance().lastCorruptBackup());
}

TEST_F(PreferencesTest, CrashBetweenWriteAndRenameKeepsTheOldContent) {
  ASSERT_TRUE(Preferences::instance().setString("server", "old"));
  // Empties the stdio buffers before the fork, so the child does not start with a copy of output
  // still waiting to be written.
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The process dies after the new content is synced to the temporary file.
    setBeforeRenameHookForTests([](const std::string&) { _exit(0); });
    // The hook ends the child inside this call, with the new content written and the rename not
    // done. _exit() skips destructors and exit handlers, so the child does not clean up what the
    // parent still uses.
    Preferences::instance().setString("server", "new");
    // Reached only if the hook did not run; the parent then sees status 1 instead of 0.
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the crash point was not reached";
  EXPECT_EQ(listDir(dir_.file("prefs")).size(), 2u);  // the file and the orphaned temporary

  // The parent's store still has "old" in memory, so the file must be read again for the next
  // check to mean anything.
  Preferences::useFile(path());
  EXPECT_EQ(Preferences::instance().getString("server"), "old");
  // Loading removes the orphan.
  EXPECT_EQ(listDir(dir_.file("prefs")), std::vector<std::string>{"preferences.json"});
}

TEST_F(PreferencesTest, OnlyAChangedValueRewritesTheFile) {
  auto& p = Preferences::instance();
  int writes = 0;
  // The hook runs once for each file about to be renamed into place, so its calls count the
  // rewrites.
  setBeforeRenameHookForTests([&writes](const std::string&) { ++writes; });
  // Storing 1.0 over the integer 1 counts as a change, because the type differs although the
  // numbers are equal. The list step sets the same list twice and expects one write in total.
  const struct {
    const char* what;
    std::function<bool()> set;
    int writes;
  } steps[] = {
      {"new text", [&] { return p.setString("a", "1"); }, 1},
      {"same text", [&] { return p.setString("a", "1"); }, 0},
      {"other text", [&] { return p.setString("a", "2"); }, 1},
      {"new integer", [&] { return p.setInt("n", 1); }, 1},
      {"same integer", [&] { return p.setInt("n", 1); }, 0},
      {"equal real number", [&] { return p.setDouble("n", 1.0); }, 1},
      {"same list", [&] { return p.setStringList("l", {"x"}) && p.setStringList("l", {"x"}); }, 1},
  };
  for (const auto& step : steps) {
    writes = 0;
    EXPECT_TRUE(step.set()) << step.what;
    EXPECT_EQ(writes, step.writes) << step.what;
  }
  EXPECT_EQ(p.getDouble("n"), 1.0);
  EXPECT_FALSE(p.getInt("n"));  // the real number replaced the integer
  setBeforeRenameHookForTests(nullptr);
  Preferences::useFile(path());
  EXPECT_EQ(Preferences::instance().getString("a"), "2");
  EXPECT_EQ(Preferences::instance().getStringList("l"), (std::vector<std::string>{"x"}));
}

TEST_F(PreferencesTest, FailedWriteKeepsThePreviousValue) {
  auto& p = Preferences::instance();
  ASSERT_TRUE(p.setString("a", "1"));
  setBeforeRenameHookForTests([](const std::string& temp) { ::unlink(temp.c_str()); });  // rename then fails
  EXPECT_FALSE(p.setString("a", "2"));
  // The value in memory must go back to "1" as well; otherwise the store would show a value that
  // is lost at the next start.
  EXPECT_EQ(p.getString("a"), "1");
  setBeforeRenameHookForTests(nullptr);
  Preferences::useFile(path());
  EXPECT_EQ(Preferences::instance().getString("a"), "1");
}

}  // namespace

}  // namespace nelvo::platform
