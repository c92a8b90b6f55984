/*
 * Implements the base box of all screens: callbacks bound to its lifetime, detached work and
 * widget builders. What goes through listen(), run() and the buttons carries a token of one alive
 * scope; end() resets that scope when GTK destroys the widget or the destructor runs, and later
 * calls are then dropped. The builders return managed, already shown widgets that the caller packs
 * into a container. actionRow() uses a container of its own, which measures and places its
 * children by one shared test of whether they fit on a line.
 */
#include "platform/ui/screen.h"

#include <gtkmm/container.h>

#include "platform/ui/placing_box.h"

#include <algorithm>

namespace nelvo::platform {

namespace {

// A line of actions at the end (right, or left under right-to-left text) in
// reading order; when the width is too small for one line, each action gets
// a line of its own, still at the end.
class ActionRow : public PlacingBox {
 public:
  ActionRow() : PlacingBox(Gtk::ORIENTATION_HORIZONTAL, spacing::kSmall) {}

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

  // The minimum is the widest single child, as stacking can go that narrow; the natural width is
  // that of the single line. Children of 40/80 and 60/100 with a gap of 8 give 60 and 188.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    minimum = natural = 0;
    int shown = 0;
    for (auto* child : visibleChildren()) {
      int min = 0, nat = 0;
      child->get_preferred_width(min, nat);
      minimum = std::max(minimum, min);
      natural += nat;
      ++shown;
    }
    // Without the check an empty row would ask for minus one gap.
    if (shown > 1) natural += get_spacing() * (shown - 1);
  }

  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    int minWidth = 0, naturalWidth = 0;
    get_preferred_width_vfunc(minWidth, naturalWidth);
    // At the natural width the one-line test holds, so this answers with the tallest child.
    get_preferred_height_for_width_vfunc(naturalWidth, minimum, natural);
  }

  // Tallest child on one line, sum plus gaps when stacked: natural heights 30 and 34 with a gap of
  // 8 give 34 or 72.
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    const bool oneLine = fitsOneLine(width);
    minimum = natural = 0;
    int shown = 0;
    for (auto* child : visibleChildren()) {
      int min = 0, nat = 0;
      child->get_preferred_height(min, nat);
      if (oneLine) {
        minimum = std::max(minimum, min);
        natural = std::max(natural, nat);
      } else {
        minimum += min;
        natural += nat;
      }
      ++shown;
    }
    if (!oneLine && shown > 1) {
      minimum += get_spacing() * (shown - 1);
      natural += get_spacing() * (shown - 1);
    }
  }

  void on_size_allocate(Gtk::Allocation& allocation) override {
    set_allocation(allocation);
    const bool rtl = get_direction() == Gtk::TEXT_DIR_RTL;
    const auto children = visibleChildren();
    const int gap = get_spacing();
    if (fitsOneLine(allocation.get_width())) {
      int total = 0;
      for (auto* child : children) total += naturalWidth(*child);
      // The cast keeps the subtraction signed when there are no children.
      total += gap * (static_cast<int>(children.size()) - 1);
      // Reading order from the start edge, the whole line pushed to the end edge.
      int offset = allocation.get_width() - total;
      for (auto* child : children) {
        const int w = naturalWidth(*child);
        // Mirrors the offset for right-to-left text. In a width of 300, children of 80 and 100
        // with a gap of 8 start at 112 and 200, or mirrored at 108 and 0.
        const int x = rtl ? allocation.get_width() - offset - w : offset;
        Gtk::Allocation place(allocation.get_x() + x, allocation.get_y(), w, allocation.get_height());
        child->size_allocate(place);
        offset += w + gap;
      }
      return;
    }
    int y = 0;
    for (auto* child : children) {
      // A child wider than the row is cut to the row's width, and its height is then asked for
      // that width so wrapped text gets its room.
      const int w = std::min(naturalWidth(*child), allocation.get_width());
      int minHeight = 0, naturalHeight = 0;
      child->get_preferred_height_for_width(w, minHeight, naturalHeight);
      const int x = rtl ? 0 : allocation.get_width() - w;
      Gtk::Allocation place(allocation.get_x() + x, allocation.get_y() + y, w, naturalHeight);
      child->size_allocate(place);
      y += naturalHeight + gap;
    }
  }

 private:
  // Hidden children are left out so that they add no gap. The cast picks the get_children()
  // overload that gives non-const widgets, which size_allocate() needs.
  std::vector<Gtk::Widget*> visibleChildren() const {
    std::vector<Gtk::Widget*> shown;
    for (auto* child : const_cast<ActionRow*>(this)->get_children())
      if (child->get_visible()) shown.push_back(child);
    return shown;
  }
  static int naturalWidth(const Gtk::Widget& child) {
    int min = 0, nat = 0;
    child.get_preferred_width(min, nat);
    return nat;
  }
  // Compares with the same sum that is reported as natural width, so measuring and placing choose
  // the same layout; an exact fit counts as one line.
  bool fitsOneLine(int width) const {
    int minimum = 0, natural = 0;
    get_preferred_width_vfunc(minimum, natural);
    return width >= natural;
  }
};

}  // namespace

const char* styleClassOf(TextStyle style) {
  switch (style) {
    case TextStyle::kTitleLarge: return "title-large";
    case TextStyle::kTitleMedium: return "title-medium";
    case TextStyle::kBodyLarge: return "body-large";
    case TextStyle::kBodyMedium: return "body-medium";
    case TextStyle::kBodySmall: return "body-small";
    case TextStyle::kDialogTitle: return "nelvo-dialog-title";
    case TextStyle::kDialogContent: return "nelvo-dialog-content";
  }
  // Reached only by a value outside the enumerators.
  return "body-medium";
}

Screen::Screen(const std::string& name, Gtk::Widget* context, Gtk::Orientation orientation, int gap)
    : Gtk::Box(orientation, gap), context_(context) {
  set_name(name);
  // A raw pointer cannot tell whether its widget still exists, so the context's token is kept
  // beside it.
  if (context) contextAlive_ = aliveTokenOf(*context);
  // A screen is gone once GTK destroys it (removed for good, window closed),
  // which may be well before its memory goes.
  onWidgetDestroyed(*this, guard(alive_.token(), [this] { end(); }));
}

Screen::~Screen() { end(); }

// May run twice, on destroy and again from the destructor; the second pass finds both lists empty.
void Screen::end() {
  // Callbacks still queued (a notifier mid-notify, a finished task) see the
  // screen as gone before any listener goes.
  alive_.reset();
  listeners_.clear();
  subscriptions_.clear();
}

Gtk::Widget* Screen::findNamed(Gtk::Widget& root, const std::string& name) {
  if (root.get_name() == name) return &root;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    // Internal children too (a dialog's action area, a button's label).
    std::vector<Gtk::Widget*> children;
    // The C call cannot stop early and takes no capturing lambda, so the children are gathered
    // through `data` first and searched afterwards.
    gtk_container_forall(
        container->gobj(),
        [](GtkWidget* child, gpointer data) {
          static_cast<std::vector<Gtk::Widget*>*>(data)->push_back(Glib::wrap(child));
        },
        &children);
    // A child's whole subtree comes before its next sibling, so among duplicate names a deep match
    // under an earlier child wins.
    for (auto* child : children)
      if (auto* found = findNamed(*child, name)) return found;
  }
  return nullptr;
}

void Screen::listen(ChangeNotifier& notifier, std::function<void()> onChange) {
  // The handle stays until end(), so call this once per notifier, not on each refresh.
  listeners_.push_back(notifier.addListener(guard(alive_.token(), std::move(onChange))));
}

void Screen::run(Task<void> work, std::function<void()> then, std::function<void(std::exception_ptr)> failed) {
  spawn(runGuardedVoid(std::move(work), alive_.token(), std::move(then), std::move(failed)));
}

// Static, with parameters by value: the coroutine keeps its own copies across the wait and holds
// no pointer to the screen.
Task<void> Screen::runGuardedVoid(Task<void> work, AliveToken alive, std::function<void()> then,
                                  std::function<void(std::exception_ptr)> failed) {
  std::exception_ptr error;
  try {
    co_await std::move(work);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    // A result for a vanished screen is dropped silently, but an error is rethrown so that it
    // still reaches spawn().
    if (!failed || alive.expired()) std::rethrow_exception(error);
    failed(error);
    co_return;
  }
  // Outside the try block, so an exception from `then` is not handed to `failed` as if the work
  // had failed.
  if (then && !alive.expired()) then();
}

Gtk::Label* Screen::label(const std::string& text, TextStyle style, const std::string& name) {
  auto* widget = Gtk::manage(new Gtk::Label(text));
  if (!name.empty()) widget->set_name(name);
  widget->get_style_context()->add_class(styleClassOf(style));
  // Start-aligned: GTK mirrors both alignments under right-to-left text.
  widget->set_halign(Gtk::ALIGN_START);
  // The line above places the label in its room; this places the text inside a label that is given
  // more width than it needs.
  widget->set_xalign(0.0f);
  widget->set_line_wrap(true);
  // Breaks inside a word too when the word alone is wider than the line.
  widget->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  widget->show();
  return widget;
}

Gtk::Button* Screen::button(const std::string& text, const std::string& name, const char* styleClass,
                            std::function<void()> onClick) {
  auto* widget = Gtk::manage(new Gtk::Button(text));
  widget->set_name(name);
  widget->get_style_context()->add_class(styleClass);
  // An empty `onClick` marks an action that is not available: the button is shown but insensitive.
  if (onClick) widget->signal_clicked().connect(guard(alive_.token(), std::move(onClick)));
  else widget->set_sensitive(false);
  widget->show();
  return widget;
}

Gtk::Button* Screen::primaryButton(const std::string& text, const std::string& name, std::function<void()> onClick) {
  auto* widget = button(text, name, kPrimaryButtonClass, std::move(onClick));
  widget->set_hexpand(true);
  return widget;
}

Gtk::Button* Screen::textButton(const std::string& text, const std::string& name, std::function<void()> onClick) {
  auto* widget = button(text, name, kTextButtonClass, std::move(onClick));
  widget->set_relief(Gtk::RELIEF_NONE);
  return widget;
}

// Null entries are skipped, so a caller can pass null for an action that does not apply.
Gtk::Widget* Screen::actionRow(const std::vector<Gtk::Widget*>& actions) {
  auto* box = Gtk::manage(new ActionRow());
  for (auto* action : actions)
    if (action) box->pack_start(*action, Gtk::PACK_SHRINK);
  // Shows the actions as well, so one that should start hidden must be hidden after this call.
  box->show_all();
  return box;
}

Gtk::Box* Screen::column(int gap) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, gap));
  box->show();
  return box;
}

Gtk::Box* Screen::row(int gap) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, gap));
  box->show();
  return box;
}

}  // namespace nelvo::platform
