#include "core/utils/log_file_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <system_error>

namespace nelvo {

namespace {
std::string readAll(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot open " + path);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "Cannot read " + path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}
}  // namespace

platform::Task<bool> LogFileService::exists(std::string path) {
  struct stat st {};
  co_return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

platform::Task<std::string> LogFileService::readAsString(std::string path) {
  std::string bytes = readAll(path);
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) co_return bytes;
  gchar* fixed = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(fixed);
  g_free(fixed);
  co_return out;
}

platform::Task<std::vector<std::uint8_t>> LogFileService::readAsBytes(std::string path) {
  std::string bytes = readAll(path);
  co_return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace nelvo
