/*
 * Shows a long, growing log as selectable text wrapped on a grid of character cells, without
 * laying it all out. Text is held in blocks and addressed by byte offsets that keep counting while
 * old lines are dropped at the front, so stored lines and the selection need no shifting. A change
 * of text goes through trimming and then indexing, which cuts it into lines and counts their rows,
 * a slice per frame. Those counts set the scroll range; drawing turns the scroll value back into
 * rows and makes Pango layouts for the rows in sight. Wrapping, drawing and pointer hits must
 * agree on cell widths.
 */
#include "platform/ui/log_view.h"

#include <gdk/gdkkeysyms.h>
#include <glib.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nelvo::platform {

namespace {

// In UTF-8 the bytes after a character's first have the form 10xxxxxx. For é (C3 A9), A9 & C0 is
// 80, a continuation, while C3 & C0 is C0, a start. trim() uses this so that a cut never begins in
// the middle of a character.
bool logViewContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Rows above and below the window whose layouts are kept while scrolling.
constexpr std::size_t kLogViewKeptRows = 32;
// Room a new block of lines has.
constexpr std::size_t kBlockBytes = 256 * 1024;
// Lines indexed between two looks at the clock.
constexpr int kLogViewLinesPerCheck = 256;

}  // namespace

// Cells a character takes on the wrapping grid: "a", a combining accent and a CJK character give 1
// + 0 + 2 = 3. indexLine() counts rows with it and chunksOf() cuts them with it, so a change here
// reaches both together.
int LogView::cellsOf(std::uint32_t c) {
  if (c < 0x80) return 1;
  if (g_unichar_iszerowidth(c)) return 0;
  return g_unichar_iswide(c) ? 2 : 1;
}

// A limit of 0 becomes 1. The scrollbar and the view share one adjustment, so moving the scrollbar
// reaches the view through onValueChanged().
LogView::LogView(std::size_t limit)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      limit_(std::max<std::size_t>(limit, 1)),
      adjustment_(Gtk::Adjustment::create(0, 0, 1, 16, 100, 1)),
      scrollbar_(adjustment_, Gtk::ORIENTATION_VERTICAL) {
  // A log reads left to right in every language, its scrollbar on the right.
  set_direction(Gtk::TEXT_DIR_LTR);
  // GTK holds the direction per widget; setting it on the box alone would leave the area with the
  // default one.
  area_.set_direction(Gtk::TEXT_DIR_LTR);
  area_.set_name(kAreaName);
  scrollbar_.set_name(kScrollbarName);
  area_.set_hexpand(true);
  area_.set_vexpand(true);
  // Without this grab_focus() on a click does nothing, and the scroll and copy keys would not
  // arrive.
  area_.set_can_focus(true);
  // A drawing area gets these events only if it asks for them.
  area_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON_MOTION_MASK |
                   Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::KEY_PRESS_MASK);
  area_.signal_draw().connect(sigc::mem_fun(*this, &LogView::onDraw));
  area_.signal_size_allocate().connect(sigc::mem_fun(*this, &LogView::onSizeAllocate));
  area_.signal_button_press_event().connect(sigc::mem_fun(*this, &LogView::onButtonPress));
  area_.signal_button_release_event().connect(sigc::mem_fun(*this, &LogView::onButtonRelease));
  area_.signal_motion_notify_event().connect(sigc::mem_fun(*this, &LogView::onMotion));
  area_.signal_scroll_event().connect(sigc::mem_fun(*this, &LogView::onScroll));
  area_.signal_key_press_event().connect(sigc::mem_fun(*this, &LogView::onKeyPress));
  area_.signal_style_updated().connect([this] {
    // measureFont() returns early on an unchanged font description, so the key is cleared to force
    // a new measurement after a style change.
    fontKey_.clear();
    measureFont();
  });
  adjustment_->signal_value_changed().connect(sigc::mem_fun(*this, &LogView::onValueChanged));
  // The text view's own scrollbar starts on the right edge of the text.
  pack_start(area_, Gtk::PACK_EXPAND_WIDGET);
  pack_start(scrollbar_, Gtk::PACK_SHRINK);
  area_.show();
  scrollbar_.show();
}

LogView::~LogView() = default;

// ---------------------------------------------------------------- the text

void LogView::setText(std::string_view text) {
  // The rest of the class steps through the text with g_utf8_get_char() and g_utf8_next_char(),
  // which do not check their input. Text is therefore made valid before it is stored, invalid
  // bytes becoming U+FFFD.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    setValidText(std::string(text));
    return;
  }
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  setValidText(std::string(fixed));
  g_free(fixed);
}

void LogView::setValidText(std::string text) {
  // A tick still running for the old text would make startIndexing() return at once, and the new
  // text would have no lines until the next frame.
  indexing_.remove();
  blocks_.clear();
  end_ = text.size();
  if (!text.empty()) blocks_.push_back(Block{0, std::move(text)});
  start_ = indexed_ = 0;
  lastOpen_ = false;
  lines_.clear();
  firstLineNumber_ = 0;
  nextRow_ = 0;
  layouts_.clear();
  anchor_ = cursor_ = 0;
  dragging_ = false;
  followEnd_ = false;
  settingValue_ = true;
  adjustment_->set_value(0);
  settingValue_ = false;
  // Trimming comes before indexing, so no time goes into lines that the limit drops anyway.
  trim();
  updateAdjustment();
  area_.queue_draw();
  startIndexing();
}

void LogView::appendLine(std::string_view line) {
  std::string text;
  // The line break goes before the new line, not after it: "a" followed by "b" is stored as
  // "a\nb". The last line thus stays open, and indexSome() has to index it again once more text
  // comes.
  if (!empty() && byteAt(end_ - 1) != '\n') text.push_back('\n');
  if (g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) {
    text.append(line);
  } else {
    gchar* fixed = g_utf8_make_valid(line.data(), static_cast<gssize>(line.size()));
    text.append(fixed);
    g_free(fixed);
  }
  appendValid(text);
}

void LogView::appendValid(std::string_view text) {
  if (text.empty()) return;
  // The append further down must fit the capacity already reserved; otherwise the string would
  // reallocate and copy the whole block.
  if (blocks_.empty() || blocks_.back().data.size() + text.size() > blocks_.back().data.capacity()) {
    // A new block, so the text already held is never copied to grow; an
    // open last line moves along, so no line spans two blocks.
    std::string open;
    if (!blocks_.empty()) {
      Block& last = blocks_.back();
      const std::size_t newline = last.data.rfind('\n');
      const std::size_t keep = newline == std::string::npos ? 0 : newline + 1;
      open = last.data.substr(keep);
      last.data.resize(keep);
      if (last.data.empty()) blocks_.pop_back();
    }
    // The new block begins where the open line did: with end_ at 1000 and 40 open bytes its base
    // is 960. Those bytes keep their absolute offsets, so lines already indexed still point at the
    // right text.
    Block block{end_ - open.size(), {}};
    block.data.reserve(std::max(kBlockBytes, open.size() + text.size()));
    block.data.append(open);
    blocks_.push_back(std::move(block));
  }
  blocks_.back().data.append(text);
  end_ += text.size();
  // Trimming must come first here too, as it may move indexed_ forward to the cut.
  trim();
  startIndexing();
}

const LogView::Block& LogView::blockAt(std::size_t absolute) const {
  // Finds the last block whose base is at or before the offset: with bases 0, 100 and 300, offset
  // 100 gives the second block and 299 does too. There must be at least one block.
  auto it = std::upper_bound(blocks_.begin(), blocks_.end(), absolute,
                             [](std::size_t at, const Block& block) { return at < block.base; });
  return *(it == blocks_.begin() ? it : it - 1);
}

std::string LogView::range(std::size_t from, std::size_t to) const {
  std::string out;
  if (from >= to) return out;
  out.reserve(to - from);
  for (const Block& block : blocks_) {
    const std::size_t blockEnd = block.base + block.data.size();
    if (blockEnd <= from || block.base >= to) continue;
    // Takes the part of the range that lies in this block. For 80 to 130 over blocks 0-100 and
    // 100-250 that is 20 bytes from the first and 30 from the second.
    const std::size_t a = std::max(from, block.base), b = std::min(to, blockEnd);
    out.append(block.data, a - block.base, b - a);
  }
  return out;
}

std::size_t LogView::newlineFrom(std::size_t absolute) const {
  while (absolute < end_) {
    const Block& block = blockAt(absolute);
    const std::size_t at = block.data.find('\n', absolute - block.base);
    if (at != std::string::npos) return block.base + at;
    absolute = block.base + block.data.size();
  }
  // end_ stands for "no line break found"; trim() relies on it being past the last byte.
  return end_;
}

void LogView::trim() {
  if (size() <= limit_) return;
  const std::size_t earliest = end_ - limit_;  // at least 1: size() > limit_
  // The first line that starts at or after `earliest`; a last line longer
  // than the limit keeps its end, cut at a character.
  std::size_t cut;
  // The search starts one byte early so that a line starting exactly at `earliest` is kept. With a
  // limit of 10 and end_ at 25, `earliest` is 15; a line break at 14 gives a cut at 15, and
  // nothing more is lost.
  const std::size_t newline = newlineFrom(earliest - 1);
  if (newline + 1 < end_) {
    cut = newline + 1;
  } else {
    cut = earliest;
    while (cut < end_ && logViewContinuation(byteAt(cut))) ++cut;
  }
  std::size_t droppedRows = 0;
  while (!lines_.empty() && lines_.front().offset < cut) {
    droppedRows += lines_.front().rows;
    // Layouts are keyed by line number, so this has to happen before firstLineNumber_ moves on.
    layouts_.erase(firstLineNumber_);
    lines_.pop_front();
    ++firstLineNumber_;
  }
  if (lines_.empty()) {
    // Nothing indexed is left (a line cut in its middle is indexed again from the cut).
    indexed_ = cut;
    // The open line went with the others, so indexSome() must not try to take it back.
    lastOpen_ = false;
  }
  start_ = cut;
  // A selection end inside the dropped text moves to the new start; a selection wholly inside it
  // becomes empty.
  anchor_ = std::max(anchor_, start_);
  cursor_ = std::max(cursor_, start_);
  if (droppedRows > 0 && !followEnd_) {
    // The rows in sight stay in sight as the ones above them go.
    settingValue_ = true;
    // Three dropped rows of 16 pixels move a value of 480 to 432, which shows the same text. While
    // following the end this is left to updateAdjustment().
    adjustment_->set_value(std::max(0.0, adjustment_->get_value() - static_cast<double>(droppedRows) * rowHeight_));
    settingValue_ = false;
  }
  // A block goes once all of its lines have.
  while (blocks_.size() > 1 && blocks_.front().base + blocks_.front().data.size() <= start_) blocks_.pop_front();
}

void LogView::startIndexing() {
  // A running tick compares indexed_ with end_ afresh, so it picks up the appended text by itself.
  if (indexing_.active()) return;
  // The first frame's worth goes in at once (a short text is in the view
  // before anything is drawn); the rest one frame's worth per frame.
  if (!indexSome()) return;
  indexing_ = TickCallback(area_, [this](std::int64_t) { return indexSome(); });
}

// Indexes lines until the frame's budget is spent. True while text is left.
bool LogView::indexSome() {
  if (lastOpen_ && indexed_ < end_ && !lines_.empty()) {
    // The open last line grows: index it again whole.
    const Line last = lines_.back();
    // The number of the last line is worked out from lines_.size(), so its layout must go before
    // the line is popped.
    layouts_.erase(firstLineNumber_ + lines_.size() - 1);
    lines_.pop_back();
    // Gives the rows of the open line back; otherwise the line would be counted twice when it is
    // indexed again.
    nextRow_ -= last.rows;
    indexed_ = last.offset;
    lastOpen_ = false;
  }
  const gint64 started = g_get_monotonic_time();
  int sinceCheck = 0;
  while (indexed_ < end_) {
    // Blocks end after a line break (all but the last), so a line never
    // runs past the block it starts in.
    const Block& block = blockAt(indexed_);
    const char* from = block.data.data() + (indexed_ - block.base);
    const std::size_t rest = block.base + block.data.size() - indexed_;
    const void* newline = std::memchr(from, '\n', rest);
    if (newline) {
      const std::size_t length = static_cast<const char*>(newline) - from;
      indexLine(indexed_, length);
      indexed_ += length + 1;
    } else {
      indexLine(indexed_, rest);
      indexed_ += rest;
      // Set when the text ends without a line break. A text that ends with one leaves no open
      // line, and no empty line is added after it.
      lastOpen_ = indexed_ == end_;
    }
    // Since the clock is read after 256 lines, a call makes progress even when the budget is
    // already spent.
    if (++sinceCheck >= kLogViewLinesPerCheck) {
      sinceCheck = 0;
      if (g_get_monotonic_time() - started >= kFrameBudgetUs) break;
    }
  }
  updateAdjustment();
  area_.queue_draw();
  if (!caughtUp()) return true;
  // Runs after the scroll range is up to date. It can run inside setText() or appendLine() when
  // the first slice is enough.
  if (onCaughtUp_) onCaughtUp_();
  return false;
}

// `length` leaves out the line break. Dropping a '\r' changes the local copy alone: for "abc\r\n"
// the stored length is 3, while indexSome() still advances by 4 + 1 bytes.
void LogView::indexLine(std::size_t offset, std::size_t length) {
  const char* p = bytes(offset, length).data();
  if (length > 0 && p[length - 1] == '\r') --length;  // a CRLF log shows no stray mark
  const char* stop = p + length;
  // `lastCell`: where the last character that takes room starts; the row
  // count follows from it and the width alone.
  std::size_t cell = 0, lastCell = 0;
  for (const char* q = p; q < stop;) {
    if (static_cast<unsigned char>(*q) < 0x80) {
      lastCell = cell++;
      ++q;
      continue;
    }
    const int cells = cellsOf(g_utf8_get_char(q));
    q = g_utf8_next_char(q);
    if (cells == 0) continue;
    lastCell = cell;
    cell += cells;
  }
  // The row numbers go on from nextRow_ and are not renumbered when lines are dropped at the
  // front.
  Line line{offset, length, lastCell, nextRow_, 0};
  line.rows = rowsFor(lastCell);
  nextRow_ += line.rows;
  lines_.push_back(line);
}

// With 80 columns, 80 letters have their last one at cell 79, giving 79 / 80 + 1 = 1 row; an 81st
// starts at cell 80 and gives 2. An empty line has lastCell 0 and still takes one row.
std::size_t LogView::rowsFor(std::size_t lastCell) const {
  return lastCell / static_cast<std::size_t>(std::max(columns_, 1)) + 1;
}

// A difference, because dropped rows stay counted in nextRow_: a front line at row 10 and nextRow_
// at 110 leave 100 rows.
std::size_t LogView::rowCount() const { return lines_.empty() ? 0 : nextRow_ - lines_.front().firstRow; }

// ---------------------------------------------------------------- geometry

void LogView::measureFont() {
  auto context = area_.get_pango_context();
  const std::string key = context->get_font_description().to_string();
  if (key == fontKey_) return;
  fontKey_ = key;
  auto digits = area_.create_pango_layout("0000000000");
  int w = 0, h = 0;
  digits->get_pixel_size(w, h);
  // The width is averaged over ten digits, so fractions survive: 84 pixels give 8.4 a cell. The
  // lower bounds of 1 here and for the row height keep later divisions away from zero.
  cellWidth_ = std::max(1.0, w / 10.0);
  // Room for the emoji a log line carries as well as for letters.
  auto sample = area_.create_pango_layout("Ag\u2705\U0001F310");
  int sw = 0, sh = 0;
  sample->get_pixel_size(sw, sh);
  rowHeight_ = std::max({1, h, sh});
  layouts_.clear();
  reflow();
}

void LogView::onSizeAllocate(Gtk::Allocation& allocation) {
  measureFont();
  // 300 pixels between the paddings at 8.4 a cell give 35 columns. An area narrower than its
  // padding still gets one.
  const int columns = std::max(1, static_cast<int>((allocation.get_width() - 2 * kPadding) / cellWidth_));
  if (columns != columns_) {
    columns_ = columns;
    reflow();
  } else {
    // With the same columns the rows stand as they are; only the page height may have changed.
    updateAdjustment();
  }
}

void LogView::reflow() {
  // Keep the first line in sight where it is.
  std::size_t topLine = firstLineNumber_;
  if (!lines_.empty()) {
    const double y = std::max(0.0, adjustment_->get_value() - kPadding);
    const std::size_t row = lines_.front().firstRow + static_cast<std::size_t>(y / rowHeight_);
    // The padding below the text lets the computed row lie past the last one, hence the bound.
    topLine = firstLineNumber_ + lineAtRow(std::min(row, nextRow_ - 1));
  }
  std::size_t row = lines_.empty() ? nextRow_ : lines_.front().firstRow;
  for (Line& line : lines_) {
    line.firstRow = row;
    // lastCell is enough to count the rows again, so a resize does not read the text.
    line.rows = rowsFor(line.lastCell);
    row += line.rows;
  }
  nextRow_ = row;
  // Chunks are cut at the old column count and cannot be used with the new one.
  layouts_.clear();
  // The new range must be in place first, since GTK clamps set_value() to the range it has.
  updateAdjustment();
  if (!followEnd_ && !lines_.empty()) {
    settingValue_ = true;
    const Line& top = lines_[topLine - firstLineNumber_];
    adjustment_->set_value(static_cast<double>(top.firstRow - lines_.front().firstRow) * rowHeight_);
    settingValue_ = false;
  }
  area_.queue_draw();
}

void LogView::updateAdjustment() {
  const double page = std::max(1, area_.get_allocated_height());
  const double upper = static_cast<double>(rowCount()) * rowHeight_ + 2 * kPadding;
  double value = adjustment_->get_value();
  if (followEnd_) value = upper - page;
  value = std::clamp(value, 0.0, std::max(0.0, upper - page));
  // configure() may emit value-changed; without the flag onValueChanged() would take it for the
  // user scrolling and stop following the end.
  settingValue_ = true;
  adjustment_->configure(value, 0, std::max(upper, page), rowHeight_, page * 0.9, page);
  settingValue_ = false;
}

std::size_t LogView::lineAtRow(std::size_t row) const {
  // The last line whose first row is at or before `row`.
  auto it = std::upper_bound(lines_.begin(), lines_.end(), row,
                             [](std::size_t r, const Line& line) { return r < line.firstRow; });
  return it == lines_.begin() ? 0 : static_cast<std::size_t>(it - lines_.begin()) - 1;
}

std::vector<LogView::Chunk>& LogView::chunksOf(std::size_t index) {
  // Indexes shift when trim() drops lines, but numbers do not: index 3 after 500 dropped lines is
  // number 503, and after two more are dropped the same line is index 1 and still 503.
  const std::size_t number = firstLineNumber_ + index;
  auto found = layouts_.find(number);
  if (found != layouts_.end()) return found->second;
  const Line& line = lines_[index];
  std::vector<Chunk> chunks;
  const std::string_view text = bytes(line.offset, line.length);
  const std::size_t columns = static_cast<std::size_t>(std::max(columns_, 1));
  std::size_t cell = 0, chunkBegin = 0, current = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char* q = text.data() + i;
    const std::uint32_t c = static_cast<unsigned char>(*q) < 0x80 ? static_cast<unsigned char>(*q) : g_utf8_get_char(q);
    const std::size_t next = static_cast<std::size_t>(g_utf8_next_char(q) - text.data());
    const int cells = cellsOf(c);
    // A mark that combines stays with the character before it.
    if (cells > 0) {
      // A character belongs to the row its first cell is in. With 10 columns a wide one starting
      // at cell 9 stays in row 0, and the next starts at cell 11, in row 1. This is the same rule
      // rowsFor() applies to lastCell.
      const std::size_t row = cell / columns;
      if (row != current) {
        chunks.push_back({chunkBegin, i, {}});
        chunkBegin = i;
        current = row;
      }
      cell += cells;
    }
    i = next;
  }
  // The last piece is added even when empty, so there is at least one chunk for a line, which
  // offsetAt() relies on when it subtracts 1 from the size.
  chunks.push_back({chunkBegin, text.size(), {}});
  return layouts_.emplace(number, std::move(chunks)).first->second;
}

std::size_t LogView::offsetInChunk(const Chunk& chunk, const Line& line, double x) {
  if (chunk.end == chunk.begin) return line.offset + chunk.begin;
  const std::string_view text = bytes(line.offset + chunk.begin, chunk.end - chunk.begin);
  auto layout = area_.create_pango_layout(Glib::ustring(text.data(), text.data() + text.size()));
  // Pango would otherwise take the base direction from the text. onDraw() sets the same, so
  // positions found here match what is drawn.
  layout->set_auto_dir(false);
  int index = 0, trailing = 0;
  const bool inside = layout->xy_to_index(static_cast<int>((x - kPadding) * PANGO_SCALE), 0, index, trailing);
  std::size_t at = static_cast<std::size_t>(std::clamp(index, 0, static_cast<int>(text.size())));
  if (!inside && x - kPadding > 0) {
    int w = 0, h = 0;
    layout->get_pixel_size(w, h);
    if (x - kPadding >= w) at = text.size();
  }
  // `trailing` is counted in characters and is not zero past the middle of one: a click on the
  // right half of "b" in "abc" gives index 1, trailing 1, and so offset 2, after the "b".
  for (int i = 0; i < trailing && at < text.size(); ++i)
    at = static_cast<std::size_t>(g_utf8_next_char(text.data() + at) - text.data());
  return line.offset + chunk.begin + at;
}

// The result counts from start_, unlike the offsets stored in lines and in the selection; the
// mouse handlers add start_ back.
std::size_t LogView::offsetAt(double x, double y) {
  if (lines_.empty()) return size();
  const double contentY = y + adjustment_->get_value() - kPadding;
  if (contentY < 0) return 0;
  const std::size_t row = lines_.front().firstRow + static_cast<std::size_t>(contentY / rowHeight_);
  // Below the last row the answer is the end of what has been indexed so far.
  if (row >= nextRow_) return indexed_ - start_;
  const std::size_t index = lineAtRow(row);
  const Line& line = lines_[index];
  const auto& chunks = chunksOf(index);
  const std::size_t chunk = std::min(row - line.firstRow, chunks.size() - 1);
  return offsetInChunk(chunks[chunk], line, x) - start_;
}

void LogView::scrollToEnd() {
  // Must be set before updateAdjustment(), which reads it. It then holds the view at the end
  // through later appends and resizes until something else moves the value.
  followEnd_ = true;
  updateAdjustment();
  area_.queue_draw();
}

bool LogView::endInSight() const {
  // One pixel of slack for fractional values: with upper 1000 and page 200, a value of 799.5 still
  // counts as the end.
  return adjustment_->get_value() + adjustment_->get_page_size() >= adjustment_->get_upper() - 1;
}

void LogView::dropLayouts() {
  if (lines_.empty()) {
    layouts_.clear();
    return;
  }
  const double top = std::max(0.0, adjustment_->get_value() - kPadding);
  const std::size_t firstRow = lines_.front().firstRow;
  const std::size_t topRow = firstRow + static_cast<std::size_t>(top / rowHeight_);
  const std::size_t rowsInSight = static_cast<std::size_t>(adjustment_->get_page_size() / rowHeight_) + 2;
  // The comparison comes before the subtraction because the rows are unsigned: with firstRow 100
  // and topRow 120, 120 > 132 fails and the result is 100, not a row before the first.
  const std::size_t fromRow = topRow > firstRow + kLogViewKeptRows ? topRow - kLogViewKeptRows : firstRow;
  const std::size_t toRow = std::min(nextRow_ - 1, topRow + rowsInSight + kLogViewKeptRows);
  const std::size_t fromLine = firstLineNumber_ + lineAtRow(fromRow);
  const std::size_t toLine = firstLineNumber_ + lineAtRow(toRow);
  for (auto it = layouts_.begin(); it != layouts_.end();) {
    if (it->first < fromLine || it->first > toLine) it = layouts_.erase(it);
    else ++it;
  }
}

// ---------------------------------------------------------------- drawing

bool LogView::onDraw(const Cairo::RefPtr<Cairo::Context>& cr) {
  auto style = area_.get_style_context();
  const int width = area_.get_allocated_width();
  const int height = area_.get_allocated_height();
  style->render_background(cr, 0, 0, width, height);
  if (lines_.empty()) return true;
  const Gdk::RGBA colour = style->get_color(style->get_state());
  const double value = adjustment_->get_value();
  const std::size_t firstRow = lines_.front().firstRow;
  const double top = value - kPadding;
  const std::size_t fromRow = firstRow + static_cast<std::size_t>(std::max(0.0, top) / rowHeight_);
  const std::size_t selFrom = std::min(anchor_, cursor_), selTo = std::max(anchor_, cursor_);
  std::size_t index = lineAtRow(fromRow);
  for (std::size_t row = fromRow; row < nextRow_; ++row) {
    // With rows of 16 pixels and `top` at 40, drawing starts at the third row, at y = 32 - 40 =
    // -8, so a row partly scrolled out is still drawn.
    const double y = static_cast<double>(row - firstRow) * rowHeight_ - top;
    if (y >= height) break;
    while (index + 1 < lines_.size() && lines_[index + 1].firstRow <= row) ++index;
    const Line& line = lines_[index];
    auto& chunks = chunksOf(index);
    const std::size_t chunkIndex = row - line.firstRow;
    // A line can have more rows than chunks: in one column, two wide characters start at cells 0
    // and 2, which counts 3 rows but makes 2 chunks. The row left over stays blank.
    if (chunkIndex >= chunks.size()) continue;
    Chunk& chunk = chunks[chunkIndex];
    if (!chunk.layout) {
      const std::string_view text = bytes(line.offset + chunk.begin, chunk.end - chunk.begin);
      chunk.layout = area_.create_pango_layout(Glib::ustring(text.data(), text.data() + text.size()));
      chunk.layout->set_auto_dir(false);
    }
    // The selected part of this row, with the line break when it is selected too.
    const std::size_t rowFrom = line.offset + chunk.begin, rowTo = line.offset + chunk.end;
    const bool lastChunk = chunkIndex + 1 == chunks.size();
    // The extra byte stands for the line break. An empty line at offset 50 inside a selection from
    // 40 to 60 thus passes the test below and shows a band one cell wide.
    const std::size_t rowStop = lastChunk ? rowTo + 1 : rowTo;
    if (selFrom < selTo && selFrom < rowStop && selTo > rowFrom) {
      const auto xOf = [&](std::size_t absolute) {
        // Pango takes a byte index within the layout, which begins at rowFrom; the bound keeps it
        // from going past the row's text.
        const int at = static_cast<int>(std::min(absolute, rowTo) - rowFrom);
        return chunk.layout->index_to_pos(at).get_x() / static_cast<double>(PANGO_SCALE);
      };
      const double x1 = selFrom <= rowFrom ? 0 : xOf(selFrom);
      double x2 = xOf(std::min(selTo, rowTo));
      if (lastChunk && selTo > rowTo) x2 += cellWidth_;
      // Painted before the text, in a faint tint of the text colour, so the letters on top keep
      // their full colour in any theme.
      cr->set_source_rgba(colour.get_red(), colour.get_green(), colour.get_blue(), 0.28);
      cr->rectangle(kPadding + x1, y, std::max(1.0, x2 - x1), rowHeight_);
      cr->fill();
    }
    cr->set_source_rgba(colour.get_red(), colour.get_green(), colour.get_blue(), colour.get_alpha());
    cr->move_to(kPadding, y);
    chunk.layout->show_in_cairo_context(cr);
  }
  // Kept until after the loop, as `chunks` and `chunk` refer to entries this may erase.
  dropLayouts();
  return true;
}

// ---------------------------------------------------------------- input

bool LogView::onButtonPress(GdkEventButton* event) {
  if (event->button != 1) return false;
  area_.grab_focus();
  const std::size_t at = offsetAt(event->x, event->y) + start_;
  if (event->type == GDK_2BUTTON_PRESS) {
    // A double click selects the word under the pointer.
    std::size_t from = at, to = at;
    // Bytes from 0x80 up count as part of a word, so characters of several bytes are taken whole:
    // a double click in "id=héllo_1;" selects "héllo_1".
    const auto word = [](char c) { return g_ascii_isalnum(c) || c == '_' || (static_cast<unsigned char>(c) & 0x80); };
    while (from > start_ && word(byteAt(from - 1))) --from;
    while (to < end_ && word(byteAt(to))) ++to;
    anchor_ = from;
    cursor_ = to;
    // GTK sends a plain press before the double-click event, and that press began a drag. Left on,
    // the slightest motion would replace the word selection.
    dragging_ = false;
  } else if (event->type == GDK_BUTTON_PRESS) {
    // With Shift the anchor stays, so the click extends the selection from where it began.
    if (!(event->state & GDK_SHIFT_MASK)) anchor_ = at;
    cursor_ = at;
    dragging_ = true;
  }
  area_.queue_draw();
  return true;
}

bool LogView::onButtonRelease(GdkEventButton* event) {
  if (event->button != 1) return false;
  dragging_ = false;
  return true;
}

bool LogView::onMotion(GdkEventMotion* event) {
  if (!dragging_) return false;
  // Dragging past an edge scrolls the text under the pointer.
  if (event->y < 0) scrollBy(-rowHeight_);
  else if (event->y > area_.get_allocated_height()) scrollBy(rowHeight_);
  // Comes after the scrolling, since offsetAt() reads the scroll value.
  cursor_ = offsetAt(event->x, event->y) + start_;
  area_.queue_draw();
  return true;
}

bool LogView::onScroll(GdkEventScroll* event) {
  // The step grows more slowly than the page: 64 pixels for a page of 512, 100 for one of 1000.
  const double step = std::pow(std::max(1.0, adjustment_->get_page_size()), 2.0 / 3.0);
  double delta = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP: delta = -step; break;
    case GDK_SCROLL_DOWN: delta = step; break;
    case GDK_SCROLL_SMOOTH: delta = event->delta_y * step; break;
    default: return false;
  }
  scrollBy(delta);
  return true;
}

bool LogView::onKeyPress(GdkEventKey* event) {
  const bool control = (event->state & GDK_CONTROL_MASK) != 0;
  const double page = adjustment_->get_page_increment();
  switch (event->keyval) {
    case GDK_KEY_a:
    case GDK_KEY_A:
      if (!control) return false;
      selectAll();
      return true;
    case GDK_KEY_c:
    case GDK_KEY_C:
    case GDK_KEY_Insert:
      if (!control) return false;
      copySelection();
      return true;
    case GDK_KEY_Up: scrollBy(-rowHeight_); return true;
    case GDK_KEY_Down: scrollBy(rowHeight_); return true;
    case GDK_KEY_Page_Up: scrollBy(-page); return true;
    case GDK_KEY_Page_Down: scrollBy(page); return true;
    // Moving up by the whole height is at least as far as the top, and scrollBy() stops at 0.
    case GDK_KEY_Home: scrollBy(-adjustment_->get_upper()); return true;
    // Goes through scrollToEnd() rather than scrollBy(), so that the view also follows lines added
    // later.
    case GDK_KEY_End: scrollToEnd(); return true;
    default: return false;
  }
}

void LogView::scrollBy(double delta) {
  const double max = std::max(0.0, adjustment_->get_upper() - adjustment_->get_page_size());
  // settingValue_ stays off here, so a real move ends following. A move clamped to the present
  // value emits no signal: pressing Down at the very end keeps following.
  adjustment_->set_value(std::clamp(adjustment_->get_value() + delta, 0.0, max));
}

void LogView::onValueChanged() {
  // Anyone but the view itself moving the text (wheel, keys, the scrollbar)
  // ends following the end.
  if (!settingValue_) followEnd_ = false;
  area_.queue_draw();
}

// ---------------------------------------------------------------- selection

void LogView::select(std::size_t from, std::size_t to) {
  // Arguments count from the start of the kept text and are clamped to it; the stored ends are
  // absolute, so they stay on the same bytes when trim() moves start_.
  anchor_ = start_ + std::min(from, size());
  cursor_ = start_ + std::min(to, size());
  area_.queue_draw();
}

void LogView::selectAll() { select(0, size()); }

std::string LogView::selectedText() const {
  const std::size_t from = std::max(std::min(anchor_, cursor_), start_);
  const std::size_t to = std::min(std::max(anchor_, cursor_), end_);
  return range(from, to);
}

bool LogView::copySelection() {
  // With nothing selected the clipboard keeps what it had.
  if (!hasSelection()) return false;
  Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->set_text(selectedText());
  return true;
}

}  // namespace nelvo::platform
