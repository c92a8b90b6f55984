#pragma once
// A read-only view of a long, growing text (a log): monospace, one row height
// for every row, and only the rows in sight are laid out and drawn, so a text
// of megabytes costs a frame no more than a screenful does. Long lines wrap at
// the view's width, character by character like a terminal (the row count of
// a line is known from its character widths without laying it out). The text
// always runs left to right, whatever the page's direction.
//
// The text is kept in blocks (the text it was given whole, then blocks of
// new lines, so growing never copies what is there) with its lines in a
// deque of byte offsets; past `limit` bytes the oldest lines drop off the
// top, and a block goes once all of its lines have. New text is taken in at
// once but indexed into lines a few milliseconds per frame, so a large text
// never holds up a frame either; `caughtUp()` says when all of it is in the
// view.
//
// Selection by mouse (press and drag, shift-click to extend), Ctrl+A selects
// all, Ctrl+C copies the selection to the clipboard. The scrollbar beside the
// text is always shown.
#include <gtkmm/adjustment.h>
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/scrollbar.h>
#include <pangomm/layout.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ui/frame_callbacks.h"

namespace nelvo::platform {

class LogView : public Gtk::Box {
 public:
  static constexpr const char* kAreaName = "log_view_area";
  static constexpr const char* kScrollbarName = "log_view_scrollbar";
  // Time one frame may spend indexing new text before it leaves the rest to the next.
  static constexpr std::int64_t kFrameBudgetUs = 2000;
  static constexpr int kPadding = 8;

  explicit LogView(std::size_t limit = 5 * 1024 * 1024);
  ~LogView() override;

  // Replaces the text (invalid UTF-8 is replaced); the selection goes.
  void setText(std::string_view text);
  // The same for text known to be valid UTF-8, which is then not checked again.
  void setValidText(std::string text);
  // Adds `line` at the end, after a line break unless the text is empty or
  // already ends with one. Invalid UTF-8 is replaced.
  void appendLine(std::string_view line);
  void clear() { setValidText({}); }

  std::string text() const { return range(start_, end_); }
  bool empty() const { return end_ == start_; }
  std::size_t size() const { return end_ - start_; }
  std::size_t limit() const { return limit_; }
  // Every byte of the text is in the view's lines.
  bool caughtUp() const { return indexed_ == end_; }
  // Called once each time the view has caught up with new text.
  void setOnCaughtUp(std::function<void()> callback) { onCaughtUp_ = std::move(callback); }

  // Lines and rows (wrapped lines count once per row) the view holds.
  std::size_t lineCount() const { return lines_.size(); }
  std::size_t rowCount() const;
  int rowHeight() const { return rowHeight_; }
  int columns() const { return columns_; }

  // Jumps to the end; while nobody scrolls away, the view stays there as text comes.
  void scrollToEnd();
  // The last row is in sight.
  bool endInSight() const;
  Gtk::Adjustment& vadjustment() { return *adjustment_.operator->(); }

  // The selection as byte offsets into text(); equal when nothing is selected.
  void select(std::size_t from, std::size_t to);
  void selectAll();
  std::string selectedText() const;
  bool hasSelection() const { return anchor_ != cursor_; }
  // Puts the selection on the clipboard; false when nothing is selected.
  bool copySelection();
  // The byte offset into text() under a point of the drawing area.
  std::size_t offsetAt(double x, double y);
  Gtk::DrawingArea& area() { return area_; }

  // Character cells of one character: 0 for marks that combine, 2 for wide ones.
  static int cellsOf(std::uint32_t c);

 private:
  struct Line {
    std::size_t offset;  // absolute byte offset of its first byte
    std::size_t length;  // bytes, without the line break
    std::size_t lastCell;  // cell where its last character that takes room starts
    std::size_t firstRow;  // absolute row number
    std::size_t rows;
  };
  struct Block {
    std::size_t base;  // absolute offset of data[0]
    std::string data;
  };
  struct Chunk {
    std::size_t begin;  // byte offsets within the line
    std::size_t end;
    Glib::RefPtr<Pango::Layout> layout;
  };

  // The block that holds the byte at `absolute`.
  const Block& blockAt(std::size_t absolute) const;
  // Bytes within one block (a line never spans two).
  std::string_view bytes(std::size_t absolute, std::size_t length) const {
    const Block& block = blockAt(absolute);
    return std::string_view(block.data).substr(absolute - block.base, length);
  }
  char byteAt(std::size_t absolute) const { return bytes(absolute, 1)[0]; }
  std::string range(std::size_t from, std::size_t to) const;
  // The first line break at or after `absolute`, or `end_`.
  std::size_t newlineFrom(std::size_t absolute) const;
  void appendValid(std::string_view text);
  void trim();
  void startIndexing();
  bool indexSome();
  void indexLine(std::size_t offset, std::size_t length);
  std::size_t rowsFor(std::size_t cells) const;
  void reflow();
  void measureFont();
  void updateAdjustment();
  std::size_t lineAtRow(std::size_t row) const;
  std::vector<Chunk>& chunksOf(std::size_t lineIndex);
  std::size_t offsetInChunk(const Chunk& chunk, const Line& line, double x);
  void dropLayouts();

  bool onDraw(const Cairo::RefPtr<Cairo::Context>& cr);
  void onSizeAllocate(Gtk::Allocation& allocation);
  bool onButtonPress(GdkEventButton* event);
  bool onButtonRelease(GdkEventButton* event);
  bool onMotion(GdkEventMotion* event);
  bool onScroll(GdkEventScroll* event);
  bool onKeyPress(GdkEventKey* event);
  void onValueChanged();
  void scrollBy(double delta);

  std::size_t limit_;
  std::deque<Block> blocks_;
  std::size_t end_ = 0;         // absolute offset after the last byte
  std::size_t start_ = 0;       // absolute offset of the first byte shown
  std::size_t indexed_ = 0;     // absolute offset up to which lines_ is built
  bool lastOpen_ = false;       // the last line has no line break yet
  std::deque<Line> lines_;
  std::size_t firstLineNumber_ = 0;  // absolute number of lines_.front()
  std::size_t nextRow_ = 0;          // absolute row after the last line

  Gtk::DrawingArea area_;
  Glib::RefPtr<Gtk::Adjustment> adjustment_;
  Gtk::Scrollbar scrollbar_;
  int columns_ = 80;
  int rowHeight_ = 16;
  double cellWidth_ = 8;
  std::string fontKey_;
  std::unordered_map<std::size_t, std::vector<Chunk>> layouts_;  // by absolute line number

  std::size_t anchor_ = 0;  // absolute byte offsets
  std::size_t cursor_ = 0;
  bool dragging_ = false;
  bool followEnd_ = false;
  bool settingValue_ = false;
  TickCallback indexing_;
  std::function<void()> onCaughtUp_;
};

}  // namespace nelvo::platform
