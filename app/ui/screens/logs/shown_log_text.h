#pragma once
// The text a log tab shows: the last `limit` bytes of the log (older lines
// drop off the top, so a tab left open on a busy log stays bounded), and how
// far the text view has caught up with it. The view takes the text in
// slices between frames, so a large log never holds up a frame.
#include <cstddef>
#include <string>
#include <string_view>

namespace nelvo {

class ShownLogText {
 public:
  explicit ShownLogText(std::size_t limit);

  // New content; the view starts empty again and has all of it to take.
  void reset(std::string text);
  // The same for text known to be valid UTF-8 (a log as LogFileService
  // reads it), which is then not checked again.
  void resetValid(std::string text);
  // Adds a live line at the end, after a line break unless the text is
  // empty or already ends with one. Invalid UTF-8 is replaced.
  void appendLine(std::string_view line);

  std::string_view text() const { return std::string_view(buffer_).substr(start_); }
  bool empty() const { return start_ == buffer_.size(); }
  std::size_t size() const { return buffer_.size() - start_; }
  std::size_t limit() const { return limit_; }

  // Characters the view must remove from its start (lines that dropped off
  // while it held them); the count is handed out once.
  std::size_t takeDroppedChars();
  // The next piece the view appends: at most `maxBytes` (more only when a
  // single character is longer), ending after a line break when one lies in
  // range, never inside a character. Empty once the view has everything.
  std::string_view takeSlice(std::size_t maxBytes);
  bool caughtUp() const { return handed_ == buffer_.size(); }

 private:
  void trim();
  void compact();

  std::size_t limit_;
  std::string buffer_;
  std::size_t start_ = 0;   // first byte still shown
  std::size_t handed_ = 0;  // bytes the view holds end here
  std::size_t droppedChars_ = 0;
};

}  // namespace nelvo
