/*
 * Builds a text field out of a painted frame, label, entry, icon, suffix, message line and
 * counter, and links such fields into a form. Typed text passes through onInsert, which filters
 * and cuts it before the entry takes it; the resulting change drops the last validation message,
 * refreshes the look and calls onChanged. refresh() derives the look from the decoration, the
 * validation message and the text, so code that changes one of these calls it afterwards. The form
 * keeps plain pointers to its fields, each with a token that must be checked before the pointer is
 * used.
 */
#include "platform/ui/form_field.h"

#include <fribidi.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/window.h>

#include <cmath>
#include <unordered_set>

#include "platform/ui/css.h"
#include "platform/ui/focus_ring.h"
#include "platform/ui/painting.h"
#include "platform/ui/text_role.h"

namespace nelvo::platform {

namespace {

std::unordered_set<gunichar> charsOf(const std::string& text) {
  std::unordered_set<gunichar> set;
  const Glib::ustring u(text);
  for (gunichar c : u) set.insert(c);
  return set;
}

// The direction of a text's first strong character, as a paragraph's base
// direction is found.
PangoDirection baseDirectionOf(const std::string& text) {
  for (const char* p = text.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    const FriBidiCharType type = fribidi_get_bidi_type(g_utf8_get_char(p));
    // The explicit embedding and override marks count as strong too; the letter test leaves them
    // out.
    if (FRIBIDI_IS_STRONG(type) && FRIBIDI_IS_LETTER(type)) {
      return FRIBIDI_IS_RTL(type) ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR;
    }
  }
  return PANGO_DIRECTION_NEUTRAL;
}

// A field's value starts on the side its label starts on. GtkEntry places
// a shown text by the text's own direction, so a Latin e-mail address sat at
// the left of a right-to-left form under a label at the right; the alignment
// is flipped where the text's direction and the widget's differ. A text with
// no strong direction (empty, digits) and a hidden password already follow
// the widget's direction.
void alignValueToStart(Gtk::Entry& entry) {
  const std::string text = entry.get_text().raw();
  const PangoDirection textDirection = entry.get_visibility()
                                           ? baseDirectionOf(text)
                                           : PANGO_DIRECTION_NEUTRAL;
  const bool widgetRtl = entry.get_direction() == Gtk::TEXT_DIR_RTL;
  const bool flip = textDirection != PANGO_DIRECTION_NEUTRAL && (textDirection == PANGO_DIRECTION_RTL) != widgetRtl;
  // The entry mirrors its alignment for right-to-left text, so 1 means the side opposite to the
  // text's own start: the right for a Latin value in a right-to-left form, the left for a Hebrew
  // value in a left-to-right one.
  const float xalign = flip ? 1.0f : 0.0f;
  if (entry.get_alignment() != xalign) entry.set_alignment(xalign);
}

InputFilter keepIf(std::function<bool(gunichar)> keep) {
  return [keep = std::move(keep)](const std::string& inserted) {
    Glib::ustring out;
    // Walks whole characters, not bytes, so a multi-byte character is kept or dropped as one.
    for (gunichar c : Glib::ustring(inserted))
      if (keep(c)) out.push_back(c);
    return out.raw();
  };
}

// The first `count` characters of a UTF-8 text.
std::string firstChars(const std::string& text, long count) {
  const Glib::ustring u(text);
  // The count is negative when the entry already holds more than the limit, which setText permits.
  if (count <= 0) return {};
  if (static_cast<long>(u.size()) <= count) return text;
  return u.substr(0, count).raw();
}

// The plain eye of the obscure toggle: open while the text is hidden,
// crossed while it shows.
class EyeIcon : public Gtk::DrawingArea {
 public:
  EyeIcon(bool crossed, Color color) : crossed_(crossed), color_(color) { set_size_request(22, 22); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    // The eye is drawn on a grid of 24 units and scaled to the smaller side, line width included:
    // at 22 pixels a line of 2 units comes out about 1.8 pixels wide.
    const double s = std::min(w, h) / 24.0;
    cr->translate((w - 24 * s) / 2, (h - 24 * s) / 2);
    cr->scale(s, s);
    setSourceColor(cr, color_);
    cr->set_line_width(2);
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    cr->move_to(2, 12);
    cr->curve_to(5, 6, 9, 5, 12, 5);
    cr->curve_to(15, 5, 19, 6, 22, 12);
    cr->curve_to(19, 18, 15, 19, 12, 19);
    cr->curve_to(9, 19, 5, 18, 2, 12);
    cr->close_path();
    cr->stroke();
    cr->arc(12, 12, 3, 0, 2 * M_PI);
    cr->stroke();
    if (crossed_) {
      cr->move_to(4, 4);
      cr->line_to(20, 20);
      cr->stroke();
    }
    return true;
  }

 private:
  bool crossed_;
  Color color_;
};

void clearBox(Gtk::Box& box) {
  // get_children returns a list of its own, so removing during the loop does not disturb it. A
  // child that is not managed is taken out but left to its owner.
  for (auto* child : box.get_children()) {
    box.remove(*child);
    if (child->is_managed_()) delete child;
  }
}

}  // namespace

namespace input_filters {

InputFilter allowOnly(const std::string& allowed) {
  auto set = charsOf(allowed);
  return keepIf([set = std::move(set)](gunichar c) { return set.count(c) > 0; });
}

InputFilter digitsOnly() {
  // Only ASCII digits pass; the digits of other scripts are dropped.
  return keepIf([](gunichar c) { return c >= '0' && c <= '9'; });
}

InputFilter deny(const std::string& denied) {
  auto set = charsOf(denied);
  return keepIf([set = std::move(set)](gunichar c) { return set.count(c) == 0; });
}

InputFilter singleLine() {
  return keepIf([](gunichar c) { return c != '\n' && c != '\r' && c != '\t'; });
}

}  // namespace input_filters

// The outlined, filled frame around icon, label, entry and suffix; drawn
// under its children.
class FormTextField::Frame : public Gtk::Box {
 public:
  explicit Frame(FormTextField& owner) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10), owner_(owner) {}

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const auto& d = owner_.decoration_;
    const auto stroke = owner_.outline();
    const double w = get_allocated_width(), h = get_allocated_height();
    // The stroke is centred on its path, so half its width is kept free on each side and the
    // outline is not clipped: a width of 2 puts the path at 1.
    const double inset = stroke.width / 2;
    roundedRectPath(cr, inset, inset, w - stroke.width, h - stroke.width, d.radius);
    setSourceColor(cr, d.fill);
    cr->fill_preserve();
    setSourceColor(cr, stroke.color);
    cr->set_line_width(stroke.width);
    cr->stroke();
    // The children go over the fill, and the focus ring after them so that nothing in the frame
    // covers it.
    Gtk::Box::on_draw(cr);
    if (owner_.focusRingShown()) drawFocusRing(cr, w, h, d.radius);
    return true;
  }

 private:
  FormTextField& owner_;
};

FormTextField::FormTextField(FormTextFieldFields fields)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4), fields_(std::move(fields)) {
  set_name(kName);
  decoration_ = fields_.decoration;
  fields_.decoration.suffix = nullptr;  // owned through the slot from here on
  obscured_ = fields_.obscure;

  frame_ = Gtk::manage(new Frame(*this));
  frame_->set_name(kFrameName);
  frame_->set_size_request(-1, 56);
  iconSlot_ = Gtk::manage(new Gtk::Box());
  iconSlot_->set_name(kIconName);
  iconSlot_->set_valign(Gtk::ALIGN_CENTER);
  iconSlot_->set_margin_start(14);
  // Keeps the slot out of the show_all at the end of the constructor, so its visibility stays with
  // the code that fills it. The label, suffix slot, message and counter are set up the same way.
  iconSlot_->set_no_show_all(true);
  frame_->pack_start(*iconSlot_, Gtk::PACK_SHRINK);

  auto* column = column_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 1));
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_margin_top(7);
  column->set_margin_bottom(7);
  label_.set_name(kLabelName);
  markTextRole(label_, TextRole::kFieldLabel);
  label_.set_xalign(0);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  label_.set_no_show_all(true);
  column->pack_start(label_, Gtk::PACK_SHRINK);
  entry_.set_name(kEntryName);
  entry_.set_has_frame(false);
  entry_.set_hexpand(true);
  entry_.set_width_chars(4);
  column->pack_start(entry_, Gtk::PACK_SHRINK);
  frame_->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);

  suffixSlot_ = Gtk::manage(new Gtk::Box());
  suffixSlot_->set_name(kSuffixName);
  suffixSlot_->set_valign(Gtk::ALIGN_CENTER);
  suffixSlot_->set_no_show_all(true);
  frame_->pack_start(*suffixSlot_, Gtk::PACK_SHRINK);

  if (fields_.obscureToggle) {
    toggle_ = Gtk::manage(new Gtk::Button());
    toggle_->set_name(kObscureToggleName);
    toggle_->set_relief(Gtk::RELIEF_NONE);
    // A click on the eye leaves the focus, and with it the caret, in the entry.
    toggle_->set_focus_on_click(false);
    // Tab goes from field to field; the eye is a pointer's convenience.
    toggle_->set_can_focus(false);
    toggle_->set_valign(Gtk::ALIGN_CENTER);
    if (!fields_.obscureTooltip.empty()) toggle_->set_tooltip_text(fields_.obscureTooltip);
    setWidgetCss(*toggle_, "padding: 4px; min-width: 0; min-height: 0; border: none; box-shadow: none; background: none;");
    toggle_->signal_clicked().connect([this] { toggleObscured(); });
    frame_->pack_start(*toggle_, Gtk::PACK_SHRINK);
  }
  // Room at the end of the frame when nothing sits there.
  auto* endGap = Gtk::manage(new Gtk::Box());
  endGap->set_size_request(4, -1);
  frame_->pack_start(*endGap, Gtk::PACK_SHRINK);
  pack_start(*frame_, Gtk::PACK_SHRINK);

  auto* below = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  below->set_margin_start(14);
  below->set_margin_end(14);
  error_.set_name(kErrorName);
  markTextRole(error_, TextRole::kError);
  error_.set_xalign(0);
  error_.set_line_wrap(true);
  error_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // Limits the natural width, so a long message wraps instead of asking for a wider field; hexpand
  // still lets it use the room there is.
  error_.set_max_width_chars(20);
  error_.set_no_show_all(true);
  error_.set_hexpand(true);
  below->pack_start(error_, Gtk::PACK_EXPAND_WIDGET);
  counter_.set_name(kCounterName);
  counter_.set_no_show_all(true);
  counter_.set_valign(Gtk::ALIGN_START);
  below->pack_end(counter_, Gtk::PACK_SHRINK);
  pack_start(*below, Gtk::PACK_SHRINK);

  // Set before the handlers are connected, so the initial text does not call onChanged. The slots
  // must exist by now, as setText ends in refresh.
  if (!fields_.text.empty()) setText(fields_.text);
  // Connected ahead of the default handler, which does the inserting, so that onInsert can still
  // stop it.
  insertConnection_ =
      entry_.signal_insert_text().connect(sigc::mem_fun(*this, &FormTextField::onInsert), false);
  alignValueToStart(entry_);
  entry_.signal_direction_changed().connect([this](Gtk::TextDirection) { alignValueToStart(entry_); });
  entry_.property_visibility().signal_changed().connect([this] { alignValueToStart(entry_); });
  entry_.signal_changed().connect([this] {
    alignValueToStart(entry_);
    // The message was about the text that was there: a changed text has not
    // been checked (typing never validates).
    validationMessage_.reset();
    refresh();
    if (fields_.onChanged) fields_.onChanged(text());
  });
  entry_.signal_activate().connect([this] { onEnter(); });
  // The focus inside the window (also while the window itself is not the
  // active one, as under a test display without a window manager).
  entry_.property_is_focus().signal_changed().connect([this] {
    // Read now because the event in progress tells how the focus moved only while it is moving.
    focusByKeyboard_ = entry_.is_focus() && focusMovedByKeyboard();
    refresh();
  });

  // This decoration still carries the suffix, which moves into its slot here.
  setDecoration(decoration_);
  setObscured(obscured_);
  show_all();
}

// Cut first, so no insertion can call into the field while its members are being destroyed.
FormTextField::~FormTextField() { insertConnection_.disconnect(); }

// With the automatic action Enter moves on while a later field can take the focus, and submits
// from the last: in a form of e-mail and password it goes from the first to the second, then
// submits. A field with kDone submits even with others after it. Without an onSubmitted, the focus
// moves in both cases.
void FormTextField::onEnter() {
  auto form = form_.lock();
  FormTextField* next = form ? (*form)->nextAfter(*this) : nullptr;
  const bool submits =
      fields_.inputAction == InputAction::kDone || (fields_.inputAction == InputAction::kAuto && !next);
  if (submits && fields_.onSubmitted) {
    auto submit = fields_.onSubmitted;  // the submit may destroy this field
    submit();
    return;
  }
  if (next) {
    next->entry().grab_focus();
    return;
  }
  // No later field in its form: on to whatever follows on the screen, as Tab.
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel()))
    g_signal_emit_by_name(window->gobj(), "move-focus", GTK_DIR_TAB_FORWARD);
}

std::string FormTextField::text() const { return entry_.get_text().raw(); }

// Counts characters, not bytes, which is also the unit of maxLength and the counter.
int FormTextField::length() const { return static_cast<int>(entry_.get_text().size()); }

void FormTextField::setText(const std::string& text) {
  // Makes onInsert let the text through, so neither the filters nor maxLength apply to text set by
  // code. The change signal still fires, and once the constructor has connected its handler
  // onChanged is called as for typing.
  programmatic_ = true;
  entry_.set_text(text);
  programmatic_ = false;
  refresh();
}

void FormTextField::onInsert(const Glib::ustring& text, int* position) {
  if (programmatic_) return;
  std::string kept = text.raw();
  // Each filter gets what the one before it left. The cut to maxLength comes afterwards, so
  // dropped characters use up no room: with digits only and a limit of 4, a pasted 12-34 becomes
  // 1234, where cutting first would leave 123.
  for (const auto& filter : fields_.filters) kept = filter(kept);
  // GTK has removed a replaced selection before it inserts, so what is in
  // the entry now all stays.
  if (fields_.maxLength > 0) kept = firstChars(kept, fields_.maxLength - length());
  // Untouched text goes on to the default handler, which inserts it as usual.
  if (kept == text.raw()) return;
  // From here the original insertion is dropped and the kept part, if there is one, is inserted in
  // its place.
  g_signal_stop_emission_by_name(entry_.gobj(), "insert-text");
  if (kept.empty()) {
    entry_.error_bell();
    return;
  }
  // The kept text has already been filtered and must not come back through this handler.
  insertConnection_.block();
  int at = *position;
  // The length is in bytes while the position is in characters. The call moves the position past
  // the new text, and the caller gets it back so the caret ends there: 12 inserted at 2 returns 4.
  entry_.insert_text(kept, static_cast<int>(kept.size()), at);
  insertConnection_.unblock();
  *position = at;
}

void FormTextField::setDecoration(FormFieldDecoration decoration) {
  Gtk::Widget* suffix = decoration.suffix;
  // The slot owns the suffix from here on, so the stored decoration keeps no pointer to it. A
  // later decoration that brings no suffix empties the slot.
  decoration.suffix = nullptr;
  decoration_ = std::move(decoration);
  clearBox(*suffixSlot_);
  if (suffix) {
    suffixSlot_->pack_start(*suffix, Gtk::PACK_SHRINK);
    suffix->show_all();
    suffixSlot_->show();
  } else {
    suffixSlot_->hide();
  }
  label_.set_text(decoration_.label);
  label_.set_visible(!decoration_.label.empty());
  entry_.set_placeholder_text(decoration_.hint);
  // Forces refresh to rebuild the icon even if its colour is the same, since the new decoration
  // may draw another one.
  iconColor_.reset();
  refresh();
}

void FormTextField::setObscured(bool obscured) {
  obscured_ = obscured;
  // The change of visibility also realigns the value, through the handler connected in the
  // constructor.
  entry_.set_visibility(!obscured_);
  if (obscured_) entry_.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  rebuildToggle();
}

void FormTextField::rebuildToggle() {
  if (!toggle_) return;
  const Color color = decoration_.iconColor;
  Gtk::Widget* icon =
      fields_.obscureIcon ? fields_.obscureIcon(obscured_, color) : Gtk::manage(new EyeIcon(!obscured_, color));
  // A button holds a single child, so the old icon has to leave before the new one is added.
  if (auto* old = toggle_->get_child()) {
    toggle_->remove();
    if (old->is_managed_()) delete old;
  }
  if (icon) {
    toggle_->add(*icon);
    icon->show_all();
  }
}

void FormTextField::setEnabled(bool enabled) {
  entry_.set_sensitive(enabled);
  // The field is off as a whole: its label and message with it.
  label_.set_sensitive(enabled);
  error_.set_sensitive(enabled);
  if (toggle_) toggle_->set_sensitive(enabled);
  set_opacity(enabled ? 1.0 : 0.6);
}

void FormTextField::setReadOnly(bool readOnly) {
  entry_.set_editable(!readOnly);
  // Also takes the field out of the Tab order, and nextAfter passes over it.
  entry_.set_can_focus(!readOnly);
}

bool FormTextField::validate() {
  validationMessage_.reset();
  if (fields_.validator) {
    auto message = fields_.validator(text());
    // An empty message counts as valid, like none. The result covers the validator alone: an
    // errorText in the decoration shows as an error but does not make this return false.
    if (message && !message->empty()) validationMessage_ = std::move(message);
  }
  refresh();
  return !validationMessage_.has_value();
}

void FormTextField::clearValidation() {
  validationMessage_.reset();
  refresh();
}

std::string FormTextField::errorMessage() const {
  // The validator's message hides the decoration's errorText, which shows again once the message
  // is cleared.
  if (validationMessage_) return *validationMessage_;
  return decoration_.errorText.value_or("");
}

bool FormTextField::hasErrorLook() const { return !errorMessage().empty() || decoration_.showErrorBorder; }

bool FormTextField::showsErrorLine() const { return error_.get_visible() && !error_.get_text().empty(); }

FormFieldOutline FormTextField::outline() const {
  if (hasErrorLook()) return focused() ? decoration_.focusedErrorOutline : decoration_.errorOutline;
  return focused() ? decoration_.focusedOutline : decoration_.idleOutline;
}

std::string FormTextField::counterText() const {
  if (fields_.maxLength <= 0 || !fields_.showCounter) return {};
  return std::to_string(length()) + "/" + std::to_string(fields_.maxLength);
}

void FormTextField::refresh() {
  const auto& d = decoration_;
  const bool error = hasErrorLook();
  const Color errorInk = d.errorTextColor.value_or(d.errorColor);
  const Color labelColor = error ? errorInk : d.labelColor;
  setWidgetCss(label_, "color: " + labelColor.css() + "; font-size: 12px; font-weight: " +
                           std::to_string(error ? d.errorLabelWeight : 400) + ";");
  setWidgetCss(entry_, "background: none; border: none; box-shadow: none; outline: none; padding: 0; "
                       "min-height: 22px; font-size: 15px; color: " +
                           d.textColor.css() + "; caret-color: " + d.textColor.css() + ";");
  const std::string message = errorMessage();
  error_.set_text(message);
  setWidgetCss(error_, "color: " + errorInk.css() + "; font-size: 12px;");
  error_.set_visible(!message.empty());
  const std::string counter = counterText();
  counter_.set_text(counter);
  setWidgetCss(counter_, "color: " + d.labelColor.css() + "; font-size: 12px;");
  counter_.set_visible(!counter.empty());

  const Color iconColor = error ? d.errorColor : d.iconColor;
  // refresh runs at each change of the text, so the icon widget is rebuilt only when its colour
  // differs, as on entering or leaving the error look.
  if (!iconColor_ || !(*iconColor_ == iconColor)) {
    iconColor_ = iconColor;
    rebuildIcon();
  }
  // The frame reads the outline while drawing, so a change of focus or error shows only after a
  // redraw.
  if (frame_) frame_->queue_draw();
}

void FormTextField::rebuildIcon() {
  clearBox(*iconSlot_);
  // Reads iconColor_ without a check; refresh sets it just before calling this.
  Gtk::Widget* icon = decoration_.icon ? decoration_.icon(*iconColor_) : nullptr;
  if (icon) {
    iconSlot_->pack_start(*icon, Gtk::PACK_SHRINK);
    icon->show_all();
    iconSlot_->show();
    column_->set_margin_start(0);
  } else {
    iconSlot_->hide();
    // Takes over the start margin that the icon slot otherwise provides, so the text does not
    // touch the frame.
    column_->set_margin_start(14);
  }
}

void Form::add(FormTextField& field) {
  // The order of adding is the order in which Enter moves through the fields.
  fields_.push_back({&field, aliveTokenOf(field)});
  field.form_ = self_;
}

FormTextField* Form::nextAfter(const FormTextField& field) const {
  bool after = false;
  for (const auto& [f, alive] : fields_) {
    // Checked before the comparison, as a destroyed field's address may have been reused by a new
    // one.
    if (alive.expired()) continue;
    if (f == &field) {
      after = true;
      continue;
    }
    Gtk::Entry& e = f->entry();
    // Passes over fields that are hidden, disabled or read-only: with A, B disabled and C, the
    // field after A is C. For a field that is not in this form, after stays false and the result
    // is null.
    if (after && e.get_mapped() && e.is_sensitive() && e.get_can_focus() && e.get_editable()) return f;
  }
  return nullptr;
}

bool Form::validate() {
  bool ok = true;
  // Goes on after a failure, so that each living field shows its own message at once.
  for (auto& [field, alive] : fields_)
    if (!alive.expired() && !field->validate()) ok = false;
  return ok;
}

void Form::clearValidation() {
  for (auto& [field, alive] : fields_)
    if (!alive.expired()) field->clearValidation();
}

}  // namespace nelvo::platform
