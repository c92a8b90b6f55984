#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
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

TEST(FileUtilTest, AtomicWriteCreatesWithTheModeWhateverTheUmask) {
  TempDir dir;
  mode_t old = umask(0);
  std::string err;
  ASSERT_TRUE(writeFileAtomic(dir.file("secret"), "k1", 0600, &err)) << err;
  umask(old);
  EXPECT_EQ(fileMode(dir.file("secret")), 0600u);
  EXPECT_EQ(readFile(dir.file("secret")), "k1");
  ASSERT_TRUE(writeFileAtomic(dir.file("secret"), std::string("\0bin", 4)));
  EXPECT_EQ(readFile(dir.file("secret")), std::string("\0bin", 4));
  EXPECT_FALSE(readFile(dir.file("none")));
  EXPECT_FALSE(readFile(dir.path()));  // a directory is not a file
  EXPECT_FALSE(writeFileAtomic(dir.file("no/such/dir/f"), "x", 0600, &err));
  EXPECT_FALSE(err.empty());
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
