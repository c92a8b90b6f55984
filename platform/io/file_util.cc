/*
 * Reads files whole and replaces them by way of a temporary sibling, which keeps the final rename
 * within one directory. Both public writers go through one routine and differ only in whether data
 * and directory are synced. Each failing step there closes and removes the temporary file, then
 * reports the saved errno. The path helpers are plain string operations that the writers and the
 * directory creation share.
 */
#include "platform/io/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace nelvo::platform {

namespace {

std::function<void(const std::string&)>& beforeRenameHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// Takes errno as a value because building the message may overwrite it. Returning false lets a
// caller report and leave in one statement.
bool fail(std::string* error, const std::string& what, int err) {
  if (error) *error = what + ": " + std::strerror(err);
  return false;
}

std::string randomSuffix() {
  static std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (int i = 0; i < 8; ++i) s += digits[rng() % 36];
  return s;
}

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void setBeforeRenameHookForTests(std::function<void(const std::string&)> hook) {
  beforeRenameHook() = std::move(hook);
}

namespace {

bool replaceFile(const std::string& path, std::string_view bytes, mode_t mode, std::string* error, bool sync) {
  const std::string dir = parentDirOf(path);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = dir + "/." + fileNameOf(path) + ".tmp-" + randomSuffix();
    // With O_EXCL a taken name, even a dangling symlink, fails with EEXIST and the loop draws
    // another suffix, at most 16 times. Another error would not go away with a new name, so it
    // ends the attempt.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0 && errno != EEXIST) return fail(error, "cannot create " + temp, errno);
  }
  if (fd < 0) return fail(error, "cannot create a temporary file in " + dir, EEXIST);

  auto abandon = [&](const std::string& what) {
    // Saved first, since close and unlink may change errno.
    int err = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return fail(error, what, err);
  };
  if (!writeAll(fd, bytes)) return abandon("cannot write " + temp);
  if (sync && ::fsync(fd) != 0) return abandon("cannot sync " + temp);
  if (::close(fd) != 0) {
    // Linux releases the descriptor even when close reports an error, so abandon must not close it
    // again.
    fd = -1;
    return abandon("cannot close " + temp);
  }
  fd = -1;
  if (auto& hook = beforeRenameHook()) hook(temp);
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon("cannot rename " + temp + " to " + path);
  if (!sync) return true;
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);  // best effort: some file systems refuse directory syncs
    ::close(dfd);
  }
  return true;
}

}  // namespace

bool writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode, std::string* error) {
  return replaceFile(path, bytes, mode, error, true);
}

bool writeWorkingFile(const std::string& path, std::string_view bytes, mode_t mode, std::string* error) {
  return replaceFile(path, bytes, mode, error, false);
}

std::optional<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Opening a directory read-only succeeds, so it has to be refused here.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool ensureDir(const std::string& path, mode_t mode) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = parentDirOf(path);
  // Recursion stops at "." or "/": for "/a/b" it creates "/a" first, then "/a/b".
  if (parent != path && parent != "." && parent != "/") {
    if (!ensureDir(parent, mode)) return false;
  }
  // EEXIST is accepted because another process may have created the entry since the first stat;
  // the last stat decides whether it is a directory.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string parentDirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace nelvo::platform
