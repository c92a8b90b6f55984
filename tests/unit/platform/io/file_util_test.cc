#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>
#include <string>

#include "platform/io/file_util.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo::platform {
using nelvo::test::TempDir;

namespace {

mode_t fileMode(const std::string& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The durable writer and the working-file writer differ only in syncing:
// both create with the mode whatever the umask, replace whole content and
// leave nothing behind on failure.
TEST(FileUtilTest, AtomicWritesCreateWithTheModeWhateverTheUmask) {
  using Writer = bool (*)(const std::string&, std::string_view, mode_t, std::string*);
  for (const auto& [name, write] : {std::pair<const char*, Writer>{"durable", &writeFileAtomic},
                                    std::pair<const char*, Writer>{"working", &writeWorkingFile}}) {
    SCOPED_TRACE(name);
    TempDir dir;
    mode_t old = umask(0);
    std::string err;
    ASSERT_TRUE(write(dir.file("secret"), "k1", 0600, &err)) << err;
    umask(old);
    EXPECT_EQ(fileMode(dir.file("secret")), 0600u);
    EXPECT_EQ(readFile(dir.file("secret")), "k1");
    ASSERT_TRUE(write(dir.file("secret"), std::string("\0bin", 4), 0600, nullptr));
    EXPECT_EQ(readFile(dir.file("secret")), std::string("\0bin", 4));
    EXPECT_FALSE(readFile(dir.file("none")));
    EXPECT_FALSE(readFile(dir.path()));  // a directory is not a file
    EXPECT_FALSE(write(dir.file("no/such/dir/f"), "x", 0600, &err));
    EXPECT_FALSE(err.empty());
    // Only the file itself is left: no temporary beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
  }
}

TEST(FileUtilTest, EnsureDirCreatesParentsWithTheMode) {
  TempDir dir;
  ASSERT_TRUE(ensureDir(dir.file("a/b/c"), 0700));
  EXPECT_EQ(fileMode(dir.file("a")), 0700u);
  EXPECT_EQ(fileMode(dir.file("a/b/c")), 0700u);
  EXPECT_TRUE(ensureDir(dir.file("a/b/c"), 0755));  // exists: fine, mode kept
  EXPECT_EQ(fileMode(dir.file("a/b/c")), 0700u);
  ASSERT_TRUE(writeFileAtomic(dir.file("f"), "x"));
  EXPECT_FALSE(ensureDir(dir.file("f")));  // a file is in the way
}

}  // namespace

}  // namespace nelvo::platform
