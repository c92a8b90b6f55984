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

// Length of the valid character at `at` (whole inside `bytes`), or 0 when the
// bytes there are not one: what g_utf8_make_valid keeps in one piece.
std::size_t validCharLength(const std::string& bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  const std::size_t length =
      lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
  if (length == 0 || bytes.size() - at < length) return 0;
  return g_utf8_validate_len(bytes.data() + at, static_cast<gsize>(length), nullptr) ? length : 0;
}

// Where a slice wanted to end at `end` (inside the text, after `at`) may
// end: a place where the repair of the whole text also starts a new piece.
// That repair keeps each valid character whole and replaces every other byte
// on its own, so a byte that is no continuation byte always starts a piece;
// from the last such byte (or the slice's start) the pieces are walked to
// `end`, and a character that `end` would split ends the slice before it.
std::size_t sliceEnd(const std::string& bytes, std::size_t at, std::size_t end) {
  std::size_t piece = end;
  while (piece > at && continuationByte(bytes[piece])) --piece;
  while (piece < end) {
    const std::size_t length = std::max<std::size_t>(1, validCharLength(bytes, piece));
    if (piece + length > end) break;
    piece += length;
  }
  // A slice is never empty: a character longer than the slice goes whole.
  if (piece == at) piece += std::max<std::size_t>(1, validCharLength(bytes, at));
  return piece;
}

// Replaces invalid UTF-8 a slice per loop turn. Slices end where the repair
// of the whole text starts a new piece, so no character is split and the
// result is the one of the whole text at once, whatever the bytes.
platform::Task<std::string> validText(std::string bytes) {
  if (bytes.size() <= kLogReadSlice) {
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) co_return bytes;
  }
  std::string out;
  bool replaced = false;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = std::min(bytes.size(), at + kLogReadSlice);
    if (end < bytes.size()) end = sliceEnd(bytes, at, end);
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
