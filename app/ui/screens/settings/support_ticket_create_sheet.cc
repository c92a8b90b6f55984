/*
 * Shows a form for a new support ticket, sends it to the ticket service and hands the created
 * ticket back to whoever opened it. showSupportTicketCreateSheet() opens the form in a modal and
 * waits for its result; submit() checks both fields and starts create(), which closes the modal
 * with the ticket or shows the failure under a field or in a banner. The flag submitting_ blocks a
 * second send and decides how fields and buttons are drawn. The form can be gone when the service
 * answers, so create() tests its alive token before touching it. The ticket detail screen reuses
 * the message field with other limits.
 */
#include "ui/screens/settings/support_ticket_create_sheet.h"

#include <glib.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include "core/error_handling/user_facing_errors.h"
#include "core/services/support/support_tickets_api_service.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "platform/async/spawn.h"
#include "platform/ui/child_removal.h"
#include "platform/ui/css.h"
#include "platform/ui/focus_ring.h"
#include "platform/ui/form_field.h"
#include "platform/ui/multi_line_keys.h"
#include "platform/ui/overlay.h"
#include "platform/ui/text_role.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/auth/auth_field_helpers.h"
#include "ui/screens/settings/vpn_profile_sheet_chrome.h"
#include "ui/widgets/clickable_widget.h"

namespace nelvo {

using platform::Task;
using SheetInk = PremiumUiTokens;

namespace {

// The line height of the message field's text, for its 5..8 lines.
constexpr int kSupportMessageLineHeight = 21;

// Counts Unicode code points, not bytes: "né" is 2 here though it takes 3 bytes in UTF-8. The
// insert handler counts in the same unit, so counter and limit agree.
long supportCharCount(const std::string& text) { return g_utf8_strlen(text.c_str(), -1); }

std::string supportCounterText(int length, int max) { return std::to_string(length) + "/" + std::to_string(max); }

// Both the caption and the returned block are managed, so the container that packs the block takes
// over their lifetime.
Gtk::Box* supportFieldBlock(const std::string& label, Gtk::Widget& field) {
  auto* block = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  auto* caption = kitTextLabel(label, kitTextStyle(14, 600, SheetInk::textPrimary(true)));
  platform::markTextRole(*caption, platform::TextRole::kFieldLabel);
  block->pack_start(*caption, Gtk::PACK_SHRINK);
  block->pack_start(field, Gtk::PACK_SHRINK);
  return block;
}

}  // namespace

// ---- the message field ----

SupportMessageField::SupportMessageField(const std::string& hint, const std::string& text, int maxLength, int minLines,
                                         int maxLines, const std::string& icon)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4), maxLength_(maxLength) {
  set_name(support_sheet::kMessageField);
  frame_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  // The darker fill of the page's fields keeps the hint readable on any ground.
  platform::setWidgetCss(*frame_, "background-color: " + platform::kBlack.withOpacity(0.32).css() +
                                      "; border-radius: 14px; border: 1px solid " +
                                      SheetInk::textTertiary(true).withOpacity(0.45).css() + "; padding: 12px;");
  auto* leading = Gtk::manage(new KitIcon(icon, SheetInk::textSecondary(true), 20));
  leading->set_valign(Gtk::ALIGN_START);
  frame_->pack_start(*leading, Gtk::PACK_SHRINK);

  view_.set_name(support_sheet::kMessageView);
  view_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  // send_ is looked up when the key is pressed, so setOnSend() may come after construction, and a
  // field without a callback ignores the key.
  platform::setMultiLineFieldKeys(view_, [this] {
    if (send_) send_();
  });
  view_.get_buffer()->set_text(text);
  platform::setWidgetCss(view_, "background-color: transparent; color: " + SheetInk::textPrimary(true).css() +
                                    "; font-size: 15px;");
  auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Lines become pixels here: 5 to 8 lines give 105 to 168. Between the two the scroller follows
  // the text's natural height, and beyond the upper one it scrolls.
  scroll->set_min_content_height(minLines * kSupportMessageLineHeight);
  scroll->set_max_content_height(maxLines * kSupportMessageLineHeight);
  scroll->set_propagate_natural_height(true);
  scroll->add(view_);

  // The hint lies over the empty text.
  auto* stack = Gtk::manage(new Gtk::Overlay());
  stack->add(*scroll);
  hint_.set_text(hint);
  hint_.set_line_wrap(true);
  hint_.set_xalign(0);
  hint_.set_valign(Gtk::ALIGN_START);
  hint_.set_halign(Gtk::ALIGN_FILL);
  // The hint, the error line and the counter opt out of show_all(), because refresh() decides
  // whether they are visible. Without this, a parent's show_all() would bring up a hint over
  // existing text or an empty error line.
  hint_.set_no_show_all(true);
  platform::setWidgetCss(hint_, "color: " + SheetInk::textPrimary(true).withOpacity(0.72).css() + "; font-size: 15px;");
  platform::markTextRole(hint_, platform::TextRole::kHint);
  stack->add_overlay(hint_);
  // Clicks on the hint pass through to the text view beneath it, so a click on the hint's words
  // still puts the cursor in the field.
  stack->set_overlay_pass_through(hint_, true);
  frame_->pack_start(*stack, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*frame_, Gtk::PACK_SHRINK);
  platform::showFocusRingOn(*frame_, view_, 14);

  auto* under = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  errorLine_.set_name(support_sheet::kMessageError);
  errorLine_.set_xalign(0);
  errorLine_.set_line_wrap(true);
  errorLine_.set_no_show_all(true);
  // The same ink as the one-line fields' error line: red does not read on the sheet.
  platform::setWidgetCss(errorLine_, "color: " + SheetInk::textPrimary(true).css() + "; font-size: 12px; font-weight: 600;");
  platform::markTextRole(errorLine_, platform::TextRole::kError);
  under->pack_start(errorLine_, Gtk::PACK_EXPAND_WIDGET);
  counter_.set_name(support_sheet::kMessageCounter);
  counter_.set_valign(Gtk::ALIGN_START);
  counter_.set_no_show_all(true);
  platform::setWidgetCss(counter_, "color: " + SheetInk::textSecondary(true).css() + "; font-size: 12px;");
  under->pack_end(counter_, Gtk::PACK_SHRINK);
  pack_start(*under, Gtk::PACK_SHRINK);

  // Connected through the C API because the handler has to stop the emission and block itself by
  // its id, which is kept in insertHandler_ for that and for the destructor.
  insertHandler_ = g_signal_connect(view_.get_buffer()->gobj(), "insert-text", G_CALLBACK(&SupportMessageField::onInsertText), this);
  view_.get_buffer()->signal_changed().connect([this] { refresh(); });
  // Sets the first state of counter, hint and error line; the starting text went in before the
  // changed signal was connected.
  refresh();
}

SupportMessageField::~SupportMessageField() {
  // The connection carries a raw `this`, so it is cut here, while view_ and its buffer still
  // exist.
  if (insertHandler_) g_signal_handler_disconnect(view_.get_buffer()->gobj(), insertHandler_);
}

// Runs before the buffer takes an insertion: cuts it to what still fits, so
// a paste stops at the limit like typing does.
void SupportMessageField::onInsertText(GtkTextBuffer* buffer, GtkTextIter* location, gchar* text, gint length,
                                       gpointer self) {
  auto* field = static_cast<SupportMessageField*>(self);
  // Both numbers are in characters, while `length` is in bytes. With a limit of 5000, 4990
  // characters present and 25 pasted, the sum 5015 is over the limit, so the handler goes on to
  // cut.
  const long have = gtk_text_buffer_get_char_count(buffer);
  const long adding = g_utf8_strlen(text, length);
  if (field->maxLength_ <= 0 || have + adding <= field->maxLength_) return;
  // Stops the full text from reaching the buffer's own insertion. From here on, what is not
  // inserted below is dropped.
  g_signal_stop_emission_by_name(buffer, "insert-text");
  const long room = field->maxLength_ - have;
  if (room <= 0) return;
  // Steps over whole characters, so the cut never splits a UTF-8 sequence. In the example above
  // room is 10, and `end - text` is the byte length of those 10 characters.
  const gchar* end = g_utf8_offset_to_pointer(text, room);
  // The shortened insertion emits the same signal again; the block keeps this handler from running
  // a second time for it. The insertion also moves `location` behind the new text, which leaves
  // the outer caller with a valid iterator.
  g_signal_handler_block(buffer, field->insertHandler_);
  gtk_text_buffer_insert(buffer, location, text, static_cast<gint>(end - text));
  g_signal_handler_unblock(buffer, field->insertHandler_);
}

// Returns the text as typed, with outer blanks and line breaks; callers that need it trimmed do
// that themselves.
std::string SupportMessageField::text() const {
  return const_cast<Gtk::TextView&>(view_).get_buffer()->get_text(true).raw();
}

int SupportMessageField::length() const { return static_cast<int>(supportCharCount(text())); }

// Stores the message or, given none, clears it. Typing does not remove an error: refresh() draws
// error_ again after each change until the next setError().
void SupportMessageField::setError(const std::optional<std::string>& message) {
  error_ = message;
  refresh();
}

void SupportMessageField::setOnSend(std::function<void()> send) { send_ = std::move(send); }

void SupportMessageField::setEnabled(bool enabled) {
  view_.set_sensitive(enabled);
  view_.set_editable(enabled);
}

// Brings the three labels in line with the text and error_. It runs on every buffer change and
// after setError(), so neither caller has to touch a label itself.
void SupportMessageField::refresh() {
  counter_.set_text(maxLength_ > 0 ? supportCounterText(length(), maxLength_) : "");
  counter_.set_visible(maxLength_ > 0);
  hint_.set_visible(length() == 0);
  errorLine_.set_text(error_.value_or(""));
  errorLine_.set_visible(error_.has_value());
}

// ---- the sheet ----

namespace {

// The content of the modal. The flags and texts below are its state, and setSubmitting(),
// rebuildError() and rebuildActions() redraw the parts that depend on them.
class SupportTicketCreateSheetBody : public platform::Screen {
 public:
  SupportTicketCreateSheetBody(Gtk::Widget& context, std::shared_ptr<SupportTicketsApiService> api,
                               const std::string& prefill)
      : Screen(support_sheet::kName, &context, Gtk::ORIENTATION_VERTICAL, 0), api_(std::move(api)) {
    const AppLocalizations& l = l10n();
    auto* body = column(platform::spacing::kLarge);

    platform::FormTextFieldFields subject;
    subject.decoration = authFieldDecoration(*this, "edit", "");
    subject.decoration.hint = l.supportSubjectHint();
    subject.decoration.focusedOutline = {SheetInk::kSuccessGreen, 1.5};
    subject.decoration.fill = SheetInk::surfaceMutedFor(true).withOpacity(0.35);
    subject.maxLength = support_sheet::kSubjectMaxLength;
    subject.showCounter = true;
    subject.filters = {platform::input_filters::singleLine()};
    // Enter goes on to the message.
    subject.inputAction = platform::InputAction::kNext;
    // Measures the trimmed text, so blanks do not help to reach the minimum of 3: " ab " counts as
    // 2 and is too short, while blanks alone count as 0 and read as a missing field.
    subject.validator = [this](const std::string& t) -> std::optional<std::string> {
      const long n = supportCharCount(text::trim(t));
      if (n == 0) return l10n().requiredField();
      if (n < support_sheet::kSubjectMinLength) return l10n().supportSubjectTooShort();
      return std::nullopt;
    };
    subject_ = Gtk::manage(new platform::FormTextField(std::move(subject)));
    subject_->set_name(support_sheet::kSubjectField);
    body->pack_start(*supportFieldBlock(l.subject(), *subject_), Gtk::PACK_SHRINK);

    message_ = Gtk::manage(new SupportMessageField(l.supportMessageHint(), prefill, support_sheet::kMessageMaxLength, 5, 8));
    message_->setOnSend([this] { submit(); });
    body->pack_start(*supportFieldBlock(l.message(), *message_), Gtk::PACK_SHRINK);

    // An empty slot that keeps the banner's place between message and buttons; rebuildError()
    // fills and empties it.
    errorSlot_ = column(0);
    body->pack_start(*errorSlot_, Gtk::PACK_SHRINK);
    actions_ = column(platform::spacing::kSmall);
    body->pack_start(*actions_, Gtk::PACK_SHRINK);
    rebuildActions();

    VpnProfileSheetShellFields shell;
    shell.title = l.newSupportTicket();
    shell.subtitle = l.supportNewTicketHint();
    shell.titleAlign = Gtk::ALIGN_START;
    shell.subtitleAlign = Gtk::ALIGN_START;
    shell.body = body;
    pack_start(*Gtk::manage(new VpnProfileSheetShell(std::move(shell))), Gtk::PACK_EXPAND_WIDGET);
    show_all();
    // Focus is taken when the entry is first mapped, and just that once, so a later map does not
    // pull the cursor back. The connection sits in a shared pointer because the lambda needs it
    // before connect() has returned it.
    auto once = std::make_shared<sigc::connection>();
    auto* field = subject_;
    *once = field->entry().signal_map().connect([field, once] {
      field->entry().grab_focus();
      once->disconnect();
    });
  }

  bool submitting() const { return submitting_; }

  void submit() {
    // Ctrl+Enter in the message arrives here as well as the button, so the check stands here and
    // not just in the button's state.
    if (submitting_) return;
    // The service's word on the last attempt goes with the new one.
    setSubjectServiceError(std::nullopt);
    // Both fields are checked before the return below, so a user who left both empty sees both
    // errors at once. Trimming serves the check; create() gets the texts as typed.
    const bool subjectOk = subject_->validate();
    const std::string message = message_->text();
    message_->setError(text::trim(message).empty() ? std::optional<std::string>(l10n().requiredField())
                                                   : std::nullopt);
    if (!subjectOk || message_->error()) return;
    // Set before the coroutine starts, so a second submit() is already refused while the first
    // call runs.
    setSubmitting(true);
    error_.reset();
    rebuildError();
    platform::spawn(create(api_, aliveToken(), this, subject_->text(), message));
  }

 private:
  // Static and with its arguments by value, so the coroutine owns the service pointer and the
  // texts even if the sheet goes away while it waits. `self` may be used only after the alive
  // check.
  static Task<void> create(std::shared_ptr<SupportTicketsApiService> api, platform::AliveToken alive,
                           SupportTicketCreateSheetBody* self, std::string subject, std::string message) {
    std::optional<SupportTicketDetail> created;
    std::optional<std::string> code, serverMessage;
    std::optional<ValidationErrors> fieldErrors;
    bool supportError = false;
    try {
      // The outcome is copied into locals, so that everything touching the sheet happens after the
      // try block, behind one alive check.
      SupportTicketDetail detail = co_await api->createTicket(subject, message);
      created = std::move(detail);
    } catch (const SupportApiException& e) {
      supportError = true;
      code = e.code();
      serverMessage = e.message();
      fieldErrors = e.validationErrors();
    } catch (const std::exception&) {
      // Any other failure reads as the generic create failure below.
    }
    if (alive.expired()) co_return;
    if (created) {
      // The sheet stays in its submitting state on success, and nothing uses `self` after this
      // call.
      platform::Overlay::closeModalOf(*self, std::any(*created));
      co_return;
    }
    const AppLocalizations& l = self->l10n();
    // Unlocks the form before the failure is shown; the fields keep their text, so the user can
    // correct it and submit again.
    self->setSubmitting(false);
    // Field messages win over the general banner, which is used when there are none or none can be
    // shown.
    if (fieldErrors && self->showFieldErrors(*fieldErrors)) co_return;
    self->error_ = supportError ? UserFacingErrors::support(l, code, l.supportCreateFailed(), serverMessage)
                                : l.supportCreateFailed();
    self->rebuildError();
  }

  // The service's words for the fields it refused: under the subject or the
  // message, and those of other fields in the sheet's message row. False
  // when none of them is fit to show.
  bool showFieldErrors(const ValidationErrors& errors) {
    std::optional<std::string> subjectError, messageError;
    std::vector<std::string> others;
    for (const auto& [field, texts] : errors) {
      std::optional<std::string> said;
      // Takes the first text of a field that serviceText() accepts; a field with no such text is
      // skipped.
      for (const auto& t : texts) {
        said = UserFacingErrors::serviceText(t);
        if (said) break;
      }
      if (!said) continue;
      // Field names are matched without case or outer blanks, so " Subject " counts as "subject".
      // A second entry for the same field finds its place taken and joins the others.
      const std::string f = text::lower(text::trim(field));
      if (f == "subject" && !subjectError) subjectError = said;
      else if (f == "message" && !messageError) messageError = said;
      else others.push_back(*said);
    }
    // Returns before anything is changed, so the caller can put its own banner up.
    if (!subjectError && !messageError && others.empty()) return false;
    setSubjectServiceError(subjectError);
    message_->setError(messageError);
    if (!others.empty()) {
      std::string joined;
      // One line per message: "A" and "B" become "A", a line break, "B", with no break in front of
      // the first.
      for (const auto& o : others) joined += (joined.empty() ? "" : "\n") + o;
      error_ = joined;
    }
    rebuildError();
    return true;
  }

  // Changes just the error text and keeps the rest of the decoration. An equal text returns early,
  // which spares the field a needless update.
  void setSubjectServiceError(std::optional<std::string> text) {
    platform::FormFieldDecoration decoration = subject_->decoration();
    if (decoration.errorText == text) return;
    decoration.errorText = std::move(text);
    subject_->setDecoration(std::move(decoration));
  }

  void setSubmitting(bool on) {
    // The flag goes first because rebuildActions() reads it.
    submitting_ = on;
    subject_->setEnabled(!on);
    message_->setEnabled(!on);
    rebuildActions();
  }

  // Makes the slot match error_: the old banner is removed first, so repeated failures do not
  // stack up, and an unset error_ leaves the slot empty.
  void rebuildError() {
    platform::removeAllChildren(*errorSlot_);
    if (error_) {
      auto* banner = Gtk::manage(new SettingsInfoBanner({*error_, "error", SheetInk::kDestructiveRed}));
      banner->set_name(support_sheet::kError);
      errorSlot_->pack_start(*banner, Gtk::PACK_SHRINK);
    }
    errorSlot_->show_all();
  }

  // Replaces both buttons, since label, callback and busy state are handed over when the primary
  // button is made. During a send that button gets an empty callback.
  void rebuildActions() {
    platform::removeAllChildren(*actions_);
    const AppLocalizations& l = l10n();
    auto* action = Gtk::manage(new SettingsPrimaryButton(
        {submitting_ ? l.supportSubmitting() : l.submit(), "arrow_forward",
         submitting_ ? std::function<void()>() : [this] { submit(); }, submitting_}));
    action->set_name(support_sheet::kSubmit);
    action->set_margin_top(8);
    actions_->pack_start(*action, Gtk::PACK_SHRINK);
    // Cancel closes with an empty value, which the opener reads as no ticket. It tests the flag at
    // the moment of the click.
    auto* cancel = vpnProfileSheetTextButton(l.cancel(), support_sheet::kCancel, [this] {
      if (!submitting_) platform::Overlay::closeModalOf(*this, std::any());
    });
    cancel->set_sensitive(!submitting_);
    actions_->pack_start(*cancel, Gtk::PACK_SHRINK);
    actions_->show_all();
  }

  std::shared_ptr<SupportTicketsApiService> api_;
  // These four point to managed widgets that their containers own; the constructor sets them
  // before submit() can be reached.
  platform::FormTextField* subject_ = nullptr;
  SupportMessageField* message_ = nullptr;
  Gtk::Box* errorSlot_ = nullptr;
  Gtk::Box* actions_ = nullptr;
  bool submitting_ = false;
  // Text of the banner; unset means no banner. Errors of a single field are kept by that field
  // instead.
  std::optional<std::string> error_;
};

}  // namespace

Task<std::optional<SupportTicketDetail>> showSupportTicketCreateSheet(Gtk::Widget& context,
                                                                       std::shared_ptr<SupportTicketsApiService> api,
                                                                       std::optional<std::string> prefill) {
  const std::string text = prefill.value_or("");
  // The builder captures the service and the text by value, so it depends on neither of this
  // function's parameters when it is called.
  VpnProfileSheetBuilder build = [api, text](Gtk::Widget& ctx) -> Gtk::Widget* {
    return Gtk::manage(new SupportTicketCreateSheetBody(ctx, api, text));
  };
  std::any result = co_await showVpnProfileModalSheet(context, build);
  std::optional<SupportTicketDetail> created = vpnProfileSheetValue<SupportTicketDetail>(result);
  co_return created;
}

}  // namespace nelvo
