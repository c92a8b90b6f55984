#pragma once
// The support desk's entry page ("settings_support"): without an account a
// banner only; with one, the new-ticket panel and then the tickets (a
// spinner while loading, an error with Retry, the empty state, or the rows
// with their count). A row opens its ticket; the summary the ticket page
// pops with replaces the first row of that number. A created ticket reloads
// the list and then opens. A prefilled message opens the sheet once.
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/models/support_models.h"
#include "platform/async/task.h"
#include "platform/ui/screen.h"

namespace nelvo {

class AuthStateStore;
class SupportTicketsApiService;

struct SupportTicketsScreenServices {
  std::shared_ptr<SupportTicketsApiService> api;
  AuthStateStore* authState = nullptr;
  // The page of one ticket ("settings_support_detail").
  std::function<Gtk::Widget*(const std::string& ticketId)> ticketPage;

  // The process's own services.
  static SupportTicketsScreenServices fromProcess();
};

class SupportTicketsScreen : public platform::Screen {
 public:
  static constexpr const char* kName = "SupportTicketsScreen";
  static constexpr const char* kRouteName = "settings_support";
  static constexpr const char* kTicketRouteName = "settings_support_detail";
  static constexpr const char* kSignInBannerName = "support_sign_in_banner";
  static constexpr const char* kNewTicketPanelName = "support_new_ticket_panel";
  static constexpr const char* kNewTicketName = "support_new_ticket";
  static constexpr const char* kSpinnerName = "support_loading";
  static constexpr const char* kErrorName = "support_error";
  static constexpr const char* kRetryName = "support_retry";
  static constexpr const char* kEmptyName = "support_empty";
  static constexpr const char* kEmptyNewTicketName = "support_empty_new_ticket";
  static constexpr const char* kEmptyMascotName = "support_empty_mascot";
  static constexpr const char* kCountName = "support_ticket_count";
  static constexpr const char* kRowsName = "support_ticket_rows";
  static constexpr const char* kMascotAsset = "assets/onboarding/mascot/sleepy.png";
  static constexpr int kMascotSize = 72;

  SupportTicketsScreen(Gtk::Widget& context, SupportTicketsScreenServices services,
                       std::optional<std::string> prefillMessage = std::nullopt);
  ~SupportTicketsScreen() override;

  bool loading() const { return loading_; }
  const std::optional<std::string>& errorText() const { return errorText_; }
  const std::vector<SupportTicketSummary>& tickets() const { return tickets_; }
  // What Retry and a pull run.
  void reload();
  // Opens the ticket of row `index` as a tap does.
  void openRow(std::size_t index);
  // Opens the new-ticket sheet as the button does.
  void openCreateSheet(std::optional<std::string> prefill = std::nullopt);
  // Puts a summary popped by a ticket page in place of the first row of its number.
  void applyPopped(const std::any& result);

  struct Flows;

 private:
  friend struct Flows;
  void rebuild();

  std::shared_ptr<SupportTicketsScreenServices> services_;
  std::vector<SupportTicketSummary> tickets_;
  bool loading_ = true;
  std::optional<std::string> errorText_;
  Gtk::Box* content_ = nullptr;
};

// The page of the "settings_support" route over the process's services.
Gtk::Widget* makeSupportTicketsScreen(std::optional<std::string> prefillMessage);

}  // namespace nelvo
