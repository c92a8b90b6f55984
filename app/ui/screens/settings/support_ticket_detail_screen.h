#pragma once
// One support ticket ("settings_support_detail"): the header with subject,
// number and status, the thread, the composer (or the closed banner), the
// close flow with its confirmation, and the rating sheet when the service
// invites a review, offered at most once per visit. Leaving hands the
// ticket as last seen back as a SupportTicketSummary (nothing before it
// loaded). A number that cannot be addressed shows the load failure without
// any request.
#include <any>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "core/models/support_models.h"
#include "platform/async/task.h"
#include "platform/ui/animation_controller.h"
#include "platform/ui/screen.h"

namespace nelvo {

class PremiumSettingsScaffold;
class SupportMessageField;
class SupportTicketsApiService;

struct SupportTicketDetailServices {
  std::shared_ptr<SupportTicketsApiService> api;
  static SupportTicketDetailServices fromProcess();
};

namespace support_ticket {
inline constexpr const char* kSpinner = "ticket_loading";
inline constexpr const char* kError = "ticket_error";
inline constexpr const char* kHeader = "ticket_header";
inline constexpr const char* kSubject = "ticket_subject";
inline constexpr const char* kNumber = "ticket_number";
inline constexpr const char* kBadgeBeside = "ticket_badge_beside";
inline constexpr const char* kBadgeUnder = "ticket_badge_under";
inline constexpr const char* kThread = "ticket_thread";
inline constexpr const char* kThreadScroll = "ticket_thread_scroll";
inline constexpr const char* kEmpty = "ticket_no_messages";
inline constexpr const char* kInlineClose = "ticket_inline_close";
inline constexpr const char* kBarClose = "ticket_bar_close";
inline constexpr const char* kClosedBanner = "ticket_closed_banner";
inline constexpr const char* kComposer = "ticket_composer";
inline constexpr const char* kReplyField = "ticket_reply_field";
inline constexpr const char* kSend = "ticket_send";
inline constexpr const char* kConfirmDialog = "ticket_close_confirm";
inline constexpr const char* kConfirmYes = "ticket_close_confirm_yes";
inline constexpr const char* kConfirmNo = "ticket_close_confirm_no";
inline constexpr const char* kReviewSheet = "ticket_review_sheet";
inline constexpr const char* kStarPrefix = "ticket_review_star_";
inline constexpr const char* kReviewComment = "ticket_review_comment";
inline constexpr const char* kReviewSubmit = "ticket_review_submit";
// Below this header width the status badge moves under the number.
inline constexpr int kNarrowHeader = 220;
inline constexpr int kScrollMs = 280;
}  // namespace support_ticket

class SupportTicketDetailScreen : public platform::Screen {
 public:
  static constexpr const char* kName = "SupportTicketDetailScreen";
  static constexpr const char* kRouteName = "settings_support_detail";

  SupportTicketDetailScreen(Gtk::Widget& context, SupportTicketDetailServices services, std::string ticketId);
  ~SupportTicketDetailScreen() override;

  bool loading() const { return loading_; }
  bool sending() const { return sending_; }
  bool closing() const { return closing_; }
  bool reviewPromptShown() const { return reviewPromptShown_; }
  const std::optional<std::string>& errorText() const { return errorText_; }
  const std::optional<SupportTicketDetail>& ticket() const { return ticket_; }
  // What the send button runs.
  void sendReply();
  // What the close controls run (the confirmation first).
  void startClose();
  // What back and Escape run: pops with the summary of the loaded ticket.
  void popWithResult();
  // The ticket after a close answer: the answer's parts where it has them,
  // else those held before; closed, at `now` unless the answer says when.
  static SupportTicketDetail _closedTicketFromResponse(const SupportTicketDetail& answer,
                                                       const std::optional<SupportTicketDetail>& loaded,
                                                       const std::string& ticketId, WallTime now);

  struct Flows;

 private:
  friend struct Flows;
  void rebuild();
  void rebuildBody();
  void snack(const std::string& text);
  void scrollToBottom();
  void maybeShowReviewPrompt();

  std::shared_ptr<SupportTicketDetailServices> services_;
  std::string ticketId_;
  std::optional<SupportTicketDetail> ticket_;
  bool loading_ = true;
  bool sending_ = false;
  bool closing_ = false;
  bool reviewPromptShown_ = false;
  std::optional<std::string> errorText_;
  std::string draft_;
  PremiumSettingsScaffold* scaffold_ = nullptr;
  Gtk::Box* body_ = nullptr;
  Gtk::Box* barAction_ = nullptr;
  Gtk::ScrolledWindow* threadScroll_ = nullptr;
  SupportMessageField* reply_ = nullptr;
  std::unique_ptr<platform::AnimationController> scroller_;
  platform::ListenerHandle scrollListener_;
};

// The page of the "settings_support_detail" route over the process's services.
Gtk::Widget* makeSupportTicketDetailScreen(const std::string& ticketId);

}  // namespace nelvo
