#include "ui/screens/logs/shown_log_text.h"

#include <glib.h>

#include <algorithm>
#include <utility>

namespace nelvo {

namespace {

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string validUtf8(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

std::size_t charCount(std::string_view text) {
  return static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
}

}  // namespace

ShownLogText::ShownLogText(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

void ShownLogText::reset(std::string text) { resetValid(validUtf8(text)); }

void ShownLogText::resetValid(std::string text) {
  buffer_ = std::move(text);
  start_ = 0;
  handed_ = 0;
  droppedChars_ = 0;
  trim();
}

void ShownLogText::appendLine(std::string_view line) {
  if (!empty() && buffer_.back() != '\n') buffer_.push_back('\n');
  buffer_ += validUtf8(line);
  trim();
}

std::size_t ShownLogText::takeDroppedChars() { return std::exchange(droppedChars_, 0); }

std::string_view ShownLogText::takeSlice(std::size_t maxBytes) {
  const std::size_t rest = buffer_.size() - handed_;
  if (rest == 0) return {};
  std::size_t length = std::min(rest, std::max<std::size_t>(maxBytes, 1));
  if (length < rest) {
    const std::string_view window(buffer_.data() + handed_, length);
    if (const auto newline = window.rfind('\n'); newline != std::string_view::npos) {
      length = newline + 1;
    } else {
      while (length > 0 && continuationByte(buffer_[handed_ + length])) --length;
      // One character longer than the slice: hand it over whole.
      if (length == 0) {
        length = 1;
        while (handed_ + length < buffer_.size() && continuationByte(buffer_[handed_ + length])) ++length;
      }
    }
  }
  const std::string_view slice(buffer_.data() + handed_, length);
  handed_ += length;
  return slice;
}

void ShownLogText::trim() {
  if (size() <= limit_) return;
  const std::size_t earliest = buffer_.size() - limit_;
  // The first line that starts at or after `earliest`; a last line longer
  // than the limit keeps its end, cut at a character.
  std::size_t cut = buffer_.find('\n', earliest == 0 ? 0 : earliest - 1);
  if (cut != std::string::npos && cut + 1 < buffer_.size()) {
    cut += 1;
  } else {
    cut = earliest;
    while (cut < buffer_.size() && continuationByte(buffer_[cut])) ++cut;
  }
  const std::size_t viewEnd = std::min(cut, handed_);
  if (viewEnd > start_) droppedChars_ += charCount(std::string_view(buffer_).substr(start_, viewEnd - start_));
  start_ = cut;
  handed_ = std::max(handed_, cut);
  compact();
}

void ShownLogText::compact() {
  // Moving the kept text down costs its length: do it only once the dropped
  // part is as large, so each byte is moved a bounded number of times.
  if (start_ < buffer_.size() - start_ && start_ < (std::size_t{1} << 20)) return;
  buffer_.erase(0, start_);
  handed_ -= start_;
  start_ = 0;
}

}  // namespace nelvo
