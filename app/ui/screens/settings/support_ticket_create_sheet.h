#pragma once
// The new-ticket sheet of the support desk: a subject of one line (at most
// 255 characters) and a message of 5 to 8 lines (at most 5000 characters),
// both with a counter; the limits hold for typing and pasting alike. Submit
// checks both, sends the ticket once and closes with the created ticket;
// Cancel, Escape or a tap outside close with nothing.
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/textview.h>

#include "core/models/support_models.h"
#include "platform/async/task.h"
#include "platform/ui/screen.h"

namespace nelvo {

class SupportTicketsApiService;

namespace support_sheet {
inline constexpr const char* kName = "support_ticket_create_sheet";
inline constexpr const char* kSubjectField = "support_sheet_subject";
inline constexpr const char* kMessageField = "support_sheet_message";
inline constexpr const char* kMessageView = "support_sheet_message_view";
inline constexpr const char* kMessageCounter = "support_sheet_message_counter";
inline constexpr const char* kMessageError = "support_sheet_message_error";
inline constexpr const char* kError = "support_sheet_error";
inline constexpr const char* kSubmit = "support_sheet_submit";
inline constexpr const char* kCancel = "support_sheet_cancel";
inline constexpr int kSubjectMaxLength = 255;
inline constexpr int kMessageMaxLength = 5000;
inline constexpr int kSubjectMinLength = 3;
}  // namespace support_sheet

// A multi-line text field with a character limit that holds for every
// insertion (typed, pasted, dropped), a counter and an error line. A limit
// of 0 means none (and no counter).
class SupportMessageField : public Gtk::Box {
 public:
  SupportMessageField(const std::string& hint, const std::string& text, int maxLength, int minLines, int maxLines,
                      const std::string& icon = "chat");
  ~SupportMessageField() override;

  std::string text() const;
  void setError(const std::optional<std::string>& message);
  std::optional<std::string> error() const { return error_; }
  void setEnabled(bool enabled);
  // Ctrl+Enter in the text runs `send` (Enter makes a new line).
  void setOnSend(std::function<void()> send);
  Gtk::TextView& view() { return view_; }
  int length() const;

 private:
  static void onInsertText(GtkTextBuffer* buffer, GtkTextIter* location, gchar* text, gint length, gpointer self);
  void refresh();

  int maxLength_;
  std::function<void()> send_;
  gulong insertHandler_ = 0;
  std::optional<std::string> error_;
  Gtk::TextView view_;
  Gtk::Label hint_;
  Gtk::Label counter_;
  Gtk::Label errorLine_;
  Gtk::Box* frame_ = nullptr;
};

// Completes with the created ticket, or nothing when the sheet was left.
platform::Task<std::optional<SupportTicketDetail>> showSupportTicketCreateSheet(
    Gtk::Widget& context, std::shared_ptr<SupportTicketsApiService> api, std::optional<std::string> prefill);

}  // namespace nelvo
