/*
 * Scans each chunk byte by byte for line endings and puts the text before an ending behind
 * whatever earlier chunks left in pending_, so one line may span many chunks.
 */
#include "platform/io/line_splitter.h"

namespace nelvo::platform {

void LineSplitter::feed(std::string_view chunk) {
  size_t start = 0;
  for (size_t i = 0; i < chunk.size(); ++i) {
    char c = chunk[i];
    if (c != '\n' && c != '\r') {
      lastWasCr_ = false;
      continue;
    }
    // With "a\r" in one chunk and "\nb" in the next, this LF sits at start with nothing pending,
    // so it is skipped instead of giving an empty line.
    if (c == '\n' && lastWasCr_ && i == start && pending_.empty()) {
      // LF completing a CRLF whose CR ended the previous line.
      lastWasCr_ = false;
      start = i + 1;
      continue;
    }
    pending_.append(chunk.substr(start, i - start));
    std::string line = std::move(pending_);
    pending_.clear();
    lastWasCr_ = (c == '\r');
    start = i + 1;
    if (onLine_) onLine_(line);
  }
  pending_.append(chunk.substr(start));
}

void LineSplitter::finish() {
  lastWasCr_ = false;
  if (pending_.empty()) return;
  std::string line = std::move(pending_);
  pending_.clear();
  if (onLine_) onLine_(line);
}

}  // namespace nelvo::platform
