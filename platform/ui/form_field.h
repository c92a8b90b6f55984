#pragma once
// Text fields of forms: a labelled entry in an outlined, rounded, filled
// frame with a leading icon, a hint, an error line under it, a suffix view,
// an optional button that shows or hides an obscured text, a maximum length
// with a counter, and input filters that apply to whatever reaches the entry
// (typed keys and pasted text alike). A Form runs the validators of its
// fields only when asked (on submit) and puts each message under its field;
// typing never validates.
//
//   FormTextField email({.decoration = {.label = "Email", .icon = mailIcon},
//                        .validator = [](const std::string& t) -> std::optional<std::string> {
//                          if (t.empty()) return "Enter your email";
//                          return std::nullopt;
//                        }});
//   form.add(email);
//   if (form.validate()) submit(email.text());
//
// Colours and strokes come with the decoration, so the look belongs to the
// screen family that builds it.
//
// The keyboard works the same in every form: Tab and Shift+Tab walk the
// fields in the order they show (an icon button inside a field is a
// pointer's convenience and is not on the way unless it says so), the frame
// wears the focus ring when the focus came by key, and Enter follows the
// field's input action (see InputAction).
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/alive_token.h"
#include "platform/ui/color.h"

namespace nelvo::platform {

// Keeps what may be entered of an inserted text (one typed key or a whole
// pasted string); returns the part to insert, possibly empty.
using InputFilter = std::function<std::string(const std::string& inserted)>;

namespace input_filters {
// Only the characters of `allowed` (UTF-8) pass.
InputFilter allowOnly(const std::string& allowed);
// ASCII digits 0-9 pass.
InputFilter digitsOnly();
// Every character of `denied` (UTF-8) is dropped.
InputFilter deny(const std::string& denied);
// Line breaks and tabs are dropped (a pasted block becomes one line).
InputFilter singleLine();
}  // namespace input_filters

// Stroke of the frame: its colour and width in pixels.
struct FormFieldOutline {
  Color color;
  double width = 1;
  bool operator==(const FormFieldOutline&) const = default;
};

struct FormFieldDecoration {
  std::string label{};
  std::string hint{};  // inside the empty entry
  // The message under the field, with the error look. A validator's message
  // takes its place until the next validation.
  std::optional<std::string> errorText{};
  // The error look (red outline, label and icon) without any message line.
  bool showErrorBorder = false;
  // The leading icon in the colour of the current look (called again when the
  // look changes); null for none.
  std::function<Gtk::Widget*(Color)> icon{};
  // A view at the end of the frame (managed), before the obscure toggle.
  Gtk::Widget* suffix = nullptr;

  Color fill{0x00000000u};
  Color textColor{0xFF000000u};
  Color labelColor{0x99000000u};
  Color iconColor{0x99000000u};
  FormFieldOutline idleOutline{Color{0x1F000000u}, 1};
  FormFieldOutline focusedOutline{Color{0xFF000000u}, 2};
  FormFieldOutline errorOutline{Color{0xFFE53935u}, 1.75};
  FormFieldOutline focusedErrorOutline{Color{0xFFE53935u}, 2};
  Color errorColor{0xFFE53935u};  // message, and label and icon in the error look
  // The message and the label in the error look when the error colour does
  // not read on the ground they are drawn on (the outline and icon keep it).
  std::optional<Color> errorTextColor{};
  int errorLabelWeight = 600;
  double radius = 14;
};

// The eye of the obscure toggle: `obscured` tells which one to draw (an open
// eye while the text is hidden, a crossed eye while it shows).
using ObscureIconFactory = std::function<Gtk::Widget*(bool obscured, Color color)>;

// What Enter does in a field.
enum class InputAction {
  // Moves to the next field of the field's form; submits from its last one.
  kAuto,
  // Moves to the next field of the form (or on to what follows the field on
  // the screen, when it is the form's last).
  kNext,
  // Submits (runs onSubmitted).
  kDone,
};

class Form;

struct FormTextFieldFields {
  FormFieldDecoration decoration{};
  std::string text{};
  // Hides the text (password dots) from the start.
  bool obscure = false;
  // Adds the button that shows or hides the text; `obscureIcon` draws it
  // (a plain drawn eye when not given).
  bool obscureToggle = false;
  ObscureIconFactory obscureIcon{};
  std::string obscureTooltip{};
  // At most this many characters (0: no limit); typing and pasting stop there.
  int maxLength = 0;
  // Shows "n/max" under the field's end (only with a maximum length).
  bool showCounter = false;
  std::vector<InputFilter> filters{};
  // The rule run on submit: a message, or nothing when the text is fine.
  std::function<std::optional<std::string>(const std::string&)> validator{};
  InputAction inputAction = InputAction::kAuto;
  // The form's submit, run by Enter where the input action submits.
  std::function<void()> onSubmitted{};
  // Every change of the text by the user or by setText.
  std::function<void(const std::string&)> onChanged{};
};

class FormTextField : public Gtk::Box {
 public:
  static constexpr const char* kName = "form_field";
  static constexpr const char* kFrameName = "form_field_frame";
  static constexpr const char* kEntryName = "form_field_entry";
  static constexpr const char* kLabelName = "form_field_label";
  static constexpr const char* kErrorName = "form_field_error";
  static constexpr const char* kCounterName = "form_field_counter";
  static constexpr const char* kObscureToggleName = "form_field_obscure_toggle";
  static constexpr const char* kIconName = "form_field_icon";
  static constexpr const char* kSuffixName = "form_field_suffix";

  explicit FormTextField(FormTextFieldFields fields);
  ~FormTextField() override;

  Gtk::Entry& entry() { return entry_; }
  std::string text() const;
  // Replaces the text as the program's own (filters and the maximum do not apply).
  void setText(const std::string& text);

  // A new decoration (its suffix replaces the old one).
  void setDecoration(FormFieldDecoration decoration);
  const FormFieldDecoration& decoration() const { return decoration_; }

  bool obscured() const { return obscured_; }
  void setObscured(bool obscured);
  void toggleObscured() { setObscured(!obscured_); }

  void setEnabled(bool enabled);
  void setReadOnly(bool readOnly);

  // Runs the validator now and shows its message under the field (or
  // removes the last one). True when the text passes.
  bool validate();
  // Removes a validator's message (the decoration's own error text stays).
  void clearValidation();

  // What the field shows now: the message under it (empty: no line), whether
  // it wears the error look, and the frame's stroke.
  std::string errorMessage() const;
  bool hasErrorLook() const;
  bool showsErrorLine() const;
  FormFieldOutline outline() const;
  std::string counterText() const;
  int length() const;  // in characters
  bool focused() const { return entry_.is_focus(); }
  // Whether the frame wears the keyboard's focus ring now.
  bool focusRingShown() const { return focused() && focusByKeyboard_; }
  InputAction inputAction() const { return fields_.inputAction; }

 private:
  friend class Form;
  class Frame;
  void onEnter();
  void onInsert(const Glib::ustring& text, int* position);
  void refresh();
  void rebuildIcon();
  void rebuildToggle();

  FormTextFieldFields fields_;
  FormFieldDecoration decoration_;
  std::optional<std::string> validationMessage_;
  bool obscured_ = false;
  Frame* frame_ = nullptr;
  Gtk::Box* iconSlot_ = nullptr;
  Gtk::Box* column_ = nullptr;
  Gtk::Box* suffixSlot_ = nullptr;
  Gtk::Button* toggle_ = nullptr;
  std::optional<Color> iconColor_;
  Gtk::Label label_;
  Gtk::Entry entry_;
  Gtk::Label error_;
  Gtk::Label counter_;
  sigc::connection insertConnection_;
  bool programmatic_ = false;
  bool focusByKeyboard_ = false;
  std::weak_ptr<Form*> form_;
};

// The fields of one form, in the order they show: validates them together
// on submit, and gives Enter its next field.
class Form {
 public:
  Form() = default;
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  void add(FormTextField& field);
  // The field after `field` that takes typing now (shown, enabled and
  // editable), or null after the last such one.
  FormTextField* nextAfter(const FormTextField& field) const;
  // Validates every field (all of them, so each shows its message); true
  // when all pass.
  bool validate();
  void clearValidation();

 private:
  // A field that is gone by then is skipped.
  std::vector<std::pair<FormTextField*, AliveToken>> fields_;
  // How the fields find their form while it lives.
  std::shared_ptr<Form*> self_ = std::make_shared<Form*>(this);
};

}  // namespace nelvo::platform
