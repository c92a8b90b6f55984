#include "core/utils/log_file_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/async/delay.h"

namespace nelvo {

namespace {

// A log is up to 5 MiB: it is read and checked a slice per loop turn, so the
// window keeps drawing while a large one loads.
constexpr std::size_t kLogReadSlice = 256 * 1024;
constexpr std::size_t kLogReadHeadroom = 1024 * 1024;

class LogFd {
 public:
  explicit LogFd(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "Cannot open " + path);
  }
  ~LogFd() { ::close(fd_); }
  LogFd(const LogFd&) = delete;
  LogFd& operator=(const LogFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

platform::Task<std::string> readAll(std::string path) {
  LogFd fd(path);
  struct stat st {};
  std::string out;
  // Room for what the logger adds while the file is read: growing a
  // megabytes-long string copies all of it in one go, a long pause.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size) + kLogReadHeadroom);
  std::string slice(kLogReadSlice, '\0');
  for (;;) {
    const ssize_t n = ::read(fd.get(), slice.data(), slice.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "Cannot read " + path);
    }
    if (n == 0) break;
    out.append(slice.data(), static_cast<std::size_t>(n));
    co_await platform::nextTurn();
  }
  co_return out;
}

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Replaces invalid UTF-8 a slice per loop turn. Slices end before a byte
// that starts a character (or is invalid on its own), so no character is
// split and the result is the one of the whole text at once.
platform::Task<std::string> validText(std::string bytes) {
  if (bytes.size() <= kLogReadSlice) {
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) co_return bytes;
  }
  std::string out;
  bool replaced = false;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = std::min(bytes.size(), at + kLogReadSlice);
    for (int back = 0; back < 3 && end < bytes.size() && end > at + 1 && continuationByte(bytes[end]); ++back) --end;
    const char* start = bytes.data() + at;
    const auto length = static_cast<gssize>(end - at);
    if (!replaced && !g_utf8_validate(start, length, nullptr)) {
      out.reserve(bytes.size());
      out.assign(bytes.data(), at);
      replaced = true;
    }
    if (replaced) {
      gchar* fixed = g_utf8_make_valid(start, length);
      out += fixed;
      g_free(fixed);
    }
    at = end;
    if (at < bytes.size()) co_await platform::nextTurn();
  }
  if (!replaced) co_return bytes;
  co_return out;
}

}  // namespace

platform::Task<bool> LogFileService::exists(std::string path) {
  struct stat st {};
  co_return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

platform::Task<std::string> LogFileService::readAsString(std::string path) {
  std::string bytes = co_await readAll(std::move(path));
  std::string text = co_await validText(std::move(bytes));
  co_return text;
}

platform::Task<std::vector<std::uint8_t>> LogFileService::readAsBytes(std::string path) {
  std::string bytes = co_await readAll(std::move(path));
  co_return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace nelvo
