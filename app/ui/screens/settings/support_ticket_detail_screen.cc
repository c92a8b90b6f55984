/*
 * Shows one support ticket as a thread of messages and lets the user reply to it, close it and
 * rate it. Each action starts a coroutine in Flows, which waits for the service, checks that the
 * screen still exists, stores the answer in ticket_ and calls rebuild(). rebuild() draws the page
 * anew from loading_, errorText_, ticket_, closing_, sending_ and draft_, so state has to be set
 * before it is called. Scrolling comes after it, because it replaces the scroller. Going back
 * hands a summary of the latest ticket to the previous page.
 */
#include "ui/screens/settings/support_ticket_detail_screen.h"

#include <glibmm/main.h>
#include <gtkmm/spinner.h>

#include "app_services.h"
#include "core/error_handling/user_facing_errors.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/support/support_tickets_api_service.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "l10n/l10n_date_format.h"
#include "nelvo_vpn_app.h"
#include "platform/async/attempt.h"
#include "platform/async/spawn.h"
#include "platform/io/http_client.h"
#include "platform/ui/child_removal.h"
#include "platform/ui/css.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/settings/support_ticket_create_sheet.h"
#include "ui/screens/settings/vpn_profile_sheet_chrome.h"
#include "ui/widgets/clickable_widget.h"
#include "ui/widgets/support_ticket_message_bubble.h"
#include "ui/widgets/support_ticket_status_badge.h"
#include "platform/ui/spinner.h"

namespace nelvo {

using platform::Task;
using TicketInk = PremiumUiTokens;
namespace st = support_ticket;

namespace {

// The most scores the rating sheet draws as stars: a wider range from the
// service would not fit the window (and could ask for any number of widgets).
constexpr std::int64_t kTicketMaxStars = 10;

// What a failed call leaves for the user to read. With fromService false, code and message are
// unused and the action's own fallback text is shown.
struct TicketFailure {
  bool fromService = false;
  std::optional<std::string> code;
  std::optional<std::string> message;
};

std::string ticketFailureText(const AppLocalizations& l, const TicketFailure& f, const std::string& fallback) {
  return f.fromService ? UserFacingErrors::support(l, f.code, fallback, f.message) : fallback;
}

// The header of the thread: the badge stands beside the subject, or under
// the number when the header is narrow.
class TicketHeader : public Gtk::Box {
 public:
  // Builds the wide layout, with the badge beside the subject, and then watches the header's
  // width. narrow_ starts as false to match that layout.
  TicketHeader(const SupportTicketDetail& ticket, const AppLocalizations& l, bool dark)
      : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12) {
    set_name(st::kHeader);
    auto* icon = Gtk::manage(new SettingsIconBadge({"support_agent", std::nullopt, std::nullopt, 40, 22}));
    icon->set_valign(Gtk::ALIGN_START);
    pack_start(*icon, Gtk::PACK_SHRINK);
    auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    // A subject of nothing but blanks is treated like an empty one and replaced by the general
    // ticket title.
    const std::string subject = text::trim(ticket.subject);
    top->pack_start(*kitTextLabel(subject.empty() ? l.supportTicket() : subject,
                                  kitTextStyle(16, 700, TicketInk::textPrimary(dark)), st::kSubject),
                    Gtk::PACK_EXPAND_WIDGET);
    // Closed wins over waiting for the user, and both win over the raw status: a ticket with
    // isClosed set and the status "open" still gets the "closed" badge.
    const std::string status = ticket.isClosed                   ? std::string("closed")
                               : ticket.isAwaitingUserResponse() ? std::string("awaiting_response")
                                                                 : ticket.status;
    badge_ = Gtk::manage(new SupportTicketStatusBadge(status, l));
    badge_->set_name(st::kBadgeBeside);
    badge_->set_valign(Gtk::ALIGN_START);
    top_ = top;
    top->pack_start(*badge_, Gtk::PACK_SHRINK);
    texts->pack_start(*top, Gtk::PACK_SHRINK);
    const std::string number = text::trim(ticket.ticketNumber);
    if (!number.empty())
      texts->pack_start(*kitTextLabel(number, kitTextStyle(12, 500, TicketInk::textSecondary(dark)), st::kNumber),
                        Gtk::PACK_SHRINK);
    texts_ = texts;
    pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    signal_size_allocate().connect([this](Gtk::Allocation& a) {
      // Measures the whole header, whose width does not depend on where the badge sits, so moving
      // the badge does not flip the result back.
      const bool narrow = a.get_width() < st::kNarrowHeader;
      // Allocations come often, for instance during a window resize; work is queued just when the
      // width crosses the threshold.
      if (narrow == narrow_) return;
      narrow_ = narrow;
      // Not while GTK allocates: the next idle turn moves the badge.
      Glib::signal_idle().connect_once(sigc::mem_fun(*this, &TicketHeader::placeBadge));
    });
  }

  bool narrow() const { return narrow_; }

 private:
  // Beside the subject, or under the number (aligned to the end) when narrow.
  void placeBadge() {
    // Reads narrow_ when the idle turn comes, not when it was queued. If the width crossed the
    // threshold twice in between, the badge is already in the right box and the next line returns.
    Gtk::Box* target = narrow_ ? texts_ : top_;
    if (badge_->get_parent() == target) return;
    // Removing the badge drops its container's reference, which could be the last one and would
    // destroy it. The extra reference carries it over to the new box.
    badge_->reference();
    if (auto* from = dynamic_cast<Gtk::Container*>(badge_->get_parent())) from->remove(*badge_);
    badge_->set_halign(narrow_ ? Gtk::ALIGN_END : Gtk::ALIGN_FILL);
    target->pack_start(*badge_, Gtk::PACK_SHRINK);
    badge_->unreference();
    // The widget name tells the two places apart, so it has to change with the move.
    badge_->set_name(narrow_ ? st::kBadgeUnder : st::kBadgeBeside);
    badge_->show();
  }
  Gtk::Widget* badge_ = nullptr;
  Gtk::Box* top_ = nullptr;
  Gtk::Box* texts_ = nullptr;
  bool narrow_ = false;
};

// The rating sheet: stars from scoreMin to scoreMax, a comment, Submit.
class TicketReviewSheetBody : public platform::Screen {
 public:
  // The score starts at the maximum, so the sheet opens with all stars filled and can be submitted
  // at once.
  TicketReviewSheetBody(Gtk::Widget& context, std::shared_ptr<SupportTicketsApiService> api, std::string ticketId,
                        SupportTicketReviewPrompt prompt)
      : Screen(st::kReviewSheet, &context, Gtk::ORIENTATION_VERTICAL, 0),
        api_(std::move(api)),
        ticketId_(std::move(ticketId)),
        prompt_(std::move(prompt)),
        score_(prompt_.scoreMax) {
    const AppLocalizations& l = l10n();
    auto* body = column(platform::spacing::kLarge);
    stars_ = row(4);
    stars_->set_halign(Gtk::ALIGN_CENTER);
    body->pack_start(*stars_, Gtk::PACK_SHRINK);
    // A missing, zero or negative limit becomes 0, which the field takes as no limit. Large values
    // are capped before the cast so they fit an int: 500 stays 500, while 5,000,000,000 becomes
    // 1,000,000.
    const int limit = prompt_.commentMaxLength && *prompt_.commentMaxLength > 0
                          ? static_cast<int>(std::min<std::int64_t>(*prompt_.commentMaxLength, 1'000'000))
                          : 0;
    // Grows from 1 to 3 lines, 21 to 63 pixels, and then scrolls. submit() does not check it, so
    // the comment may stay empty.
    comment_ = Gtk::manage(new SupportMessageField(l.supportReviewCommentHint(), "", limit, 1, 3, "edit"));
    comment_->set_name(st::kReviewComment);
    body->pack_start(*comment_, Gtk::PACK_SHRINK);
    actions_ = column(0);
    body->pack_start(*actions_, Gtk::PACK_SHRINK);
    rebuildStars();
    rebuildActions();
    VpnProfileSheetShellFields shell;
    shell.title = l.supportReviewTitle();
    shell.subtitle = l.supportReviewSubtitle();
    shell.body = body;
    pack_start(*Gtk::manage(new VpnProfileSheetShell(std::move(shell))), Gtk::PACK_EXPAND_WIDGET);
    show_all();
  }

  std::int64_t score() const { return score_; }

 private:
  // Draws one star per score and fills those up to score_: in a range of 1 to 5 with score 3,
  // three are filled and two are outlines. The range was bounded by maybeShowReviewPrompt() before
  // the sheet was opened.
  void rebuildStars() {
    platform::removeAllChildren(*stars_);
    for (std::int64_t s = prompt_.scoreMin; s <= prompt_.scoreMax; ++s) {
      auto* icon = Gtk::manage(new KitIcon(s <= score_ ? "star" : "star_border", TicketInk::kAttentionAmber, 30));
      // Each star keeps its own score by value, since the loop variable is gone when the click
      // comes.
      auto* star = Gtk::manage(new ClickableWidget(icon, [this, s] {
        if (submitting_) return;
        score_ = s;
        rebuildStars();
      }));
      star->set_name(st::kStarPrefix + std::to_string(s));
      star->set_tooltip_text(l10n().supportReviewStar(static_cast<int>(s), static_cast<int>(prompt_.scoreMax)));
      star->setEnabled(!submitting_);
      stars_->pack_start(*star, Gtk::PACK_SHRINK);
    }
    stars_->show_all();
  }

  // Drawn again whenever submitting_ changes, as the button receives its callback and busy state
  // on construction.
  void rebuildActions() {
    platform::removeAllChildren(*actions_);
    auto* button = Gtk::manage(new SettingsPrimaryButton(
        {l10n().supportReviewSubmit(), "arrow_forward", submitting_ ? std::function<void()>() : [this] { submit(); },
         submitting_}));
    button->set_name(st::kReviewSubmit);
    actions_->pack_start(*button, Gtk::PACK_SHRINK);
    actions_->show_all();
  }

  void submit() {
    if (submitting_) return;
    // The flag is set before the two rebuilds, which read it to lock the stars and the button.
    submitting_ = true;
    comment_->setEnabled(false);
    rebuildStars();
    rebuildActions();
    platform::spawn(send(api_, aliveToken(), this, ticketId_, score_, comment_->text(), prompt_.submitPath));
  }

  // Takes its arguments by value for the same reason as the create call of the new-ticket sheet:
  // the service pointer and the texts must outlast a sheet that is left during the wait.
  static Task<void> send(std::shared_ptr<SupportTicketsApiService> api, platform::AliveToken alive,
                         TicketReviewSheetBody* self, std::string ticketId, std::int64_t score, std::string comment,
                         std::optional<std::string> submitPath) {
    std::optional<SupportTicketDetail> answer;
    TicketFailure failure;
    try {
      SupportTicketDetail detail = co_await api->submitReview(ticketId, score, comment, submitPath);
      answer = std::move(detail);
    } catch (const SupportApiException& e) {
      failure = {true, e.code(), e.message()};
    } catch (const std::exception&) {
      // Any other failure shows the generic review failure below.
    }
    // The sheet may have been closed while the service worked; past this line `self` is valid.
    if (alive.expired()) co_return;
    if (answer) {
      // Hands the ticket as the service now sees it to Flows::review(), which waits for this
      // value.
      platform::Overlay::closeModalOf(*self, std::any(*answer));
      co_return;
    }
    // After a failure the sheet stays open with its score and comment, so the user can try again
    // without entering them anew.
    self->submitting_ = false;
    self->comment_->setEnabled(true);
    self->rebuildStars();
    self->rebuildActions();
    const AppLocalizations& l = self->l10n();
    // The failure is shown as a snack bar and not inside the sheet, which has no error row.
    // Without an overlay this step is skipped.
    if (auto* overlay = platform::Overlay::maybeOf(*self)) {
      platform::SnackBarOptions options;
      options.message = ticketFailureText(l, failure, l.supportReviewSubmitFailed());
      overlay->showSnackBar(std::move(options));
    }
  }

  std::shared_ptr<SupportTicketsApiService> api_;
  std::string ticketId_;
  // Has to stay declared before score_: members are initialised in the order of declaration, and
  // score_ takes its first value from this one.
  SupportTicketReviewPrompt prompt_;
  std::int64_t score_;
  bool submitting_ = false;
  Gtk::Box* stars_ = nullptr;
  Gtk::Box* actions_ = nullptr;
  SupportMessageField* comment_ = nullptr;
};

}  // namespace

// Wires the screen to the running app: the ticket service uses the app's account service and gets
// an HTTP client of its own. The constructor takes the services as an argument, so other callers
// can pass different ones.
SupportTicketDetailServices SupportTicketDetailServices::fromProcess() {
  AppServices& app = AppServices::current();
  SupportTicketDetailServices s;
  s.api = std::make_shared<SupportTicketsApiService>(app.accountAuthService(), std::nullopt,
                                                     std::make_shared<platform::HttpClient>());
  return s;
}

// Merges the answer to a close call with the ticket already on screen, because the answer may lack
// parts. If it brings no subject and no messages, a loaded ticket with 4 messages keeps its
// subject and those 4.
SupportTicketDetail SupportTicketDetailScreen::_closedTicketFromResponse(const SupportTicketDetail& answer,
                                                                        const std::optional<SupportTicketDetail>& loaded,
                                                                        const std::string& ticketId, WallTime now) {
  // Starts out blank, so a field of the ticket that has to survive closing must be copied here.
  SupportTicketDetail merged;
  // Three steps: the answer's number, then the loaded ticket's, and the id the screen was opened
  // with if no ticket was loaded.
  merged.ticketNumber = !answer.ticketNumber.empty() ? answer.ticketNumber : loaded ? loaded->ticketNumber : ticketId;
  merged.subject = !answer.subject.empty() ? answer.subject : loaded ? loaded->subject : "";
  merged.messages = !answer.messages.empty() ? answer.messages
                    : loaded                 ? loaded->messages
                                             : std::vector<SupportTicketMessage>{};
  // Set regardless of the answer's own status, so the page turns to its closed form once the call
  // has succeeded.
  merged.status = "closed";
  merged.isClosed = true;
  // The service's time is preferred; `now` stands in so that the closed banner can show a date.
  merged.closedAt = answer.closedAt ? answer.closedAt : std::optional<WallTime>(now);
  // Taken from the answer alone and not from the loaded ticket: it decides whether
  // maybeShowReviewPrompt() offers a rating after the close.
  merged.reviewPrompt = answer.reviewPrompt;
  return merged;
}

// The screen's coroutines. As a nested type it can reach the screen's private state, and each flow
// carries its Ctx by value so that it can outlast the screen.
struct SupportTicketDetailScreen::Flows {
  struct Ctx {
    // Shared with the screen, so the ticket service stays alive for a call that is still running
    // when the screen is gone.
    std::shared_ptr<SupportTicketDetailServices> services;
    platform::AliveToken alive;
    SupportTicketDetailScreen* screen = nullptr;
    // The screen, or null once it is gone. The answer holds just until the next co_await, so each
    // flow asks again after waiting.
    SupportTicketDetailScreen* live() const { return alive.expired() ? nullptr : screen; }
  };

  // The ticket a desk call answered, or none. A refusal of the desk keeps
  // its code and text in `failure`; any other error leaves it empty, so the
  // flow shows its own generic text.
  static Task<std::optional<SupportTicketDetail>> deskCall(Task<SupportTicketDetail> call, TicketFailure* failure) {
    // Turns a thrown error into a value, which lets the flows handle success and failure in one
    // place. `failure` points into the frame of the calling flow, which is suspended here and
    // therefore still exists.
    platform::Attempt<SupportTicketDetail> result = co_await platform::attempt(std::move(call));
    std::optional<SupportTicketDetail> answer;
    if (result) {
      answer = std::move(result.value());
      co_return answer;
    }
    try {
      // Throwing the stored error again is how its type is found out: a SupportApiException fills
      // `failure`, other standard exceptions leave it as it was.
      std::rethrow_exception(result.error());
    } catch (const SupportApiException& e) {
      *failure = {true, e.code(), e.message()};
    } catch (const std::exception&) {
      // Not the desk's refusal: the flow's generic text says it.
    }
    co_return answer;
  }

  // First load of the ticket, started by the constructor. On failure the error text takes the
  // place of the thread.
  static Task<void> load(Ctx c, std::string ticketId) {
    TicketFailure failure;
    std::optional<SupportTicketDetail> answer = co_await deskCall(c.services->api->getTicket(ticketId), &failure);
    auto* s = c.live();
    if (!s) co_return;
    // Cleared before both rebuilds below; while it is set, rebuild() draws the spinner and
    // returns.
    s->loading_ = false;
    if (answer) {
      s->ticket_ = std::move(answer);
      s->rebuild();
      // Has to follow rebuild(), which creates the scroller that is moved here.
      s->scrollToBottom();
      s->maybeShowReviewPrompt();
    } else {
      s->errorText_ = ticketFailureText(s->l10n(), failure, s->l10n().supportLoadFailed());
      s->rebuild();
    }
  }

  // Sends one reply and shows the ticket that comes back, which replaces the old one as a whole.
  static Task<void> reply(Ctx c, std::string ticketId, std::string text) {
    TicketFailure failure;
    std::optional<SupportTicketDetail> answer =
        co_await deskCall(c.services->api->replyToTicket(ticketId, text), &failure);
    auto* s = c.live();
    if (!s) co_return;
    s->sending_ = false;
    if (answer) {
      s->ticket_ = std::move(answer);
      // rebuild() copies the field's text into draft_, so clearing draft_ alone would bring the
      // sent text back. The field is emptied first, and draft_ covers the case where there is no
      // field.
      if (s->reply_) s->reply_->view().get_buffer()->set_text("");
      s->draft_.clear();
      s->rebuild();
      s->scrollToBottom();
    } else {
      // draft_ still holds the text here, so the new composer shows it again and the user can
      // resend. The failure goes to a snack bar and the thread stays in view.
      s->rebuild();
      s->snack(ticketFailureText(s->l10n(), failure, s->l10n().supportReplyFailed()));
    }
  }

  // Asks whether to close the ticket. Without an overlay to show the dialog the answer is no, so
  // nothing is closed unasked.
  static Task<bool> confirm(SupportTicketDetailScreen* s) {
    platform::Overlay* overlay = platform::Overlay::maybeOf(*s);
    if (!overlay) co_return false;
    const AppLocalizations& l = s->l10n();
    auto* dialog = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, platform::spacing::kMedium));
    dialog->set_name(st::kConfirmDialog);
    dialog->pack_start(*s->label(l.supportCloseTicketConfirmTitle(), platform::TextStyle::kDialogTitle), Gtk::PACK_SHRINK);
    dialog->pack_start(*s->label(l.supportCloseTicketConfirmBody(), platform::TextStyle::kDialogContent),
                       Gtk::PACK_SHRINK);
    // The buttons close the dialog with false or true, and that value comes back from showDialog()
    // below.
    Gtk::Button* no = s->textButton(l.cancel(), st::kConfirmNo, [dialog] { platform::Overlay::closeModalOf(*dialog, false); });
    Gtk::Button* yes = s->textButton(l.supportCloseTicket(), st::kConfirmYes,
                                     [dialog] { platform::Overlay::closeModalOf(*dialog, true); });
    dialog->pack_start(*platform::Screen::actionRow({no, yes}), Gtk::PACK_SHRINK);
    dialog->show_all();
    platform::ModalOptions options;
    options.name = st::kConfirmDialog;
    std::any answer = co_await overlay->showDialog(dialog, options);
    // A dialog left without a button gives no bool, which counts as no.
    const bool said = vpnProfileSheetValue<bool>(answer).value_or(false);
    co_return said;
  }

  static Task<void> close(Ctx c, std::string ticketId) {
    auto* s = c.live();
    if (!s) co_return;
    const bool yes = co_await confirm(s);
    // The screen may have gone while the dialog was open, so it is fetched again. closing_ is
    // tested again too: it is set after the confirmation, so two dialogs could have been started,
    // and the second yes stops here.
    s = c.live();
    if (!yes || !s || s->closing_) co_return;
    s->closing_ = true;
    s->rebuild();
    TicketFailure failure;
    std::optional<SupportTicketDetail> answer = co_await deskCall(c.services->api->closeTicket(ticketId), &failure);
    if (!(s = c.live())) co_return;
    s->closing_ = false;
    if (answer) {
      const WallTime now = WallTimes::fromEpochMs(platform::Clock::current().wallNowMs());
      // The loaded ticket is read after the wait, so a reply that arrived in the meantime is part
      // of what gets merged.
      s->ticket_ = _closedTicketFromResponse(*answer, s->ticket_, ticketId, now);
      s->rebuild();
      s->scrollToBottom();
      // Closing can make the ticket ready for a rating, hence the second place besides load() that
      // asks for the prompt.
      s->maybeShowReviewPrompt();
    } else {
      s->rebuild();
      s->snack(ticketFailureText(s->l10n(), failure, s->l10n().supportCloseTicketFailed()));
    }
  }

  // Opens the rating sheet and waits until it is closed. The service call is made by the sheet
  // itself; this flow just takes over the ticket it returns.
  static Task<void> review(Ctx c, std::string ticketId, SupportTicketReviewPrompt prompt) {
    auto* s = c.live();
    if (!s) co_return;
    auto api = c.services->api;
    VpnProfileSheetBuilder build = [api, ticketId, prompt](Gtk::Widget& context) -> Gtk::Widget* {
      return Gtk::manage(new TicketReviewSheetBody(context, api, ticketId, prompt));
    };
    std::any result = co_await showVpnProfileModalSheet(*s, build);
    std::optional<SupportTicketDetail> answer = vpnProfileSheetValue<SupportTicketDetail>(result);
    // Leaving the sheet without a rating ends the flow quietly, with no thanks and no redraw.
    if (!answer || !(s = c.live())) co_return;
    s->ticket_ = std::move(answer);
    s->rebuild();
    s->snack(s->l10n().supportReviewThanks());
  }
};

// The services move into a shared pointer because running flows keep a copy of it beyond the
// screen's life.
SupportTicketDetailScreen::SupportTicketDetailScreen(Gtk::Widget& context, SupportTicketDetailServices services,
                                                     std::string ticketId)
    : Screen(kName, &context, Gtk::ORIENTATION_VERTICAL, 0),
      services_(std::make_shared<SupportTicketDetailServices>(std::move(services))),
      ticketId_(std::move(ticketId)) {
  // Both boxes stay for the life of the screen, and rebuild() swaps their children. They must
  // exist before the scaffold takes them and before the first rebuild().
  barAction_ = row(0);
  body_ = column(0);
  PremiumSettingsScaffoldFields fields;
  fields.title = l10n().supportTicket();
  fields.body = body_;
  fields.actions = {barAction_};
  fields.onBack = [this] { popWithResult(); };
  scaffold_ = Gtk::manage(new PremiumSettingsScaffold(std::move(fields)));
  pack_start(*scaffold_, Gtk::PACK_EXPAND_WIDGET);
  // The texts are fixed when the widgets are made, so a change of language needs a full rebuild()
  // besides the new title.
  followLanguage([this] {
    scaffold_->setTitle(l10n().supportTicket());
    rebuild();
  });
  show_all();
  rebuild();
  // From here on ticketId_ holds the form that usable() returned, and the later calls for reply,
  // close and review use that one.
  if (auto id = SupportTicketNumber::usable(ticketId_)) {
    ticketId_ = *id;
    platform::spawn(Flows::load(Flows::Ctx{services_, aliveToken(), this}, ticketId_));
  } else {
    // A number that could leave the ticket's path is never sent.
    loading_ = false;
    errorText_ = l10n().supportLoadFailed();
    rebuild();
  }
}

SupportTicketDetailScreen::~SupportTicketDetailScreen() = default;

// With a loaded ticket the previous page gets a summary that includes replies and a close made
// here, so it can update its entry. If loading failed there is nothing to hand over.
void SupportTicketDetailScreen::popWithResult() {
  auto* navigator = platform::Navigator::maybeOf(*this);
  if (!navigator) return;
  if (ticket_)
    navigator->pop(std::any(SupportTicketSummary::fromDetail(*ticket_)));
  else
    navigator->pop();
}

// Reached from the send button and from Ctrl+Enter. The shortcut does not depend on the button's
// enabled state, so all conditions are tested here again.
void SupportTicketDetailScreen::sendReply() {
  const std::string text = text::trim(reply_ ? reply_->text() : draft_);
  if (text.empty() || sending_ || !ticket_ || ticket_->isClosed) return;
  if (reply_) draft_ = reply_->text();
  // Set before rebuild(), which then draws a locked field and a spinner; the service gets the
  // trimmed text while draft_ keeps it as typed.
  sending_ = true;
  rebuild();
  platform::spawn(Flows::reply(Flows::Ctx{services_, aliveToken(), this}, ticketId_, text));
}

// Shared by the bar icon and the button in the thread. closing_ is not set here but in the flow,
// after the user has confirmed, so a no leaves the page as it was.
void SupportTicketDetailScreen::startClose() {
  if (!ticket_ || ticket_->isClosed || closing_) return;
  platform::spawn(Flows::close(Flows::Ctx{services_, aliveToken(), this}, ticketId_));
}

void SupportTicketDetailScreen::maybeShowReviewPrompt() {
  if (!ticket_) return;
  const SupportTicketReviewPrompt& p = ticket_->reviewPrompt;
  if (!p.eligible || p.submitted || reviewPromptShown_) return;
  // Set before the range is looked at, so this screen makes one offer at most. With a limit of 10
  // stars, 1 to 10 has a difference of 9 and is shown; 0 to 10 would need 11 stars and is not.
  reviewPromptShown_ = true;
  // A range the sheet cannot draw counts as offered.
  if (p.scoreMin > p.scoreMax || p.scoreMax - p.scoreMin >= kTicketMaxStars) return;
  auto ctx = Flows::Ctx{services_, aliveToken(), this};
  std::string id = ticketId_;
  // A copy, because `p` refers into ticket_, which another flow may replace before the idle turn
  // runs.
  SupportTicketReviewPrompt prompt = p;
  // After the next frame, so the thread shows first.
  Glib::signal_idle().connect_once([ctx, id, prompt] {
    if (ctx.live()) platform::spawn(Flows::review(ctx, id, prompt));
  });
}

void SupportTicketDetailScreen::snack(const std::string& text) {
  if (auto* overlay = platform::Overlay::maybeOf(*this)) {
    platform::SnackBarOptions options;
    options.message = text;
    overlay->showSnackBar(std::move(options));
  }
}

// Glides to the end of the thread. The work waits for an idle turn, which gives a thread that was
// just built a chance to be laid out first.
void SupportTicketDetailScreen::scrollToBottom() {
  Gtk::ScrolledWindow* scroll = threadScroll_;
  if (!scroll) return;
  auto alive = aliveToken();
  Glib::signal_idle().connect_once([this, alive, scroll] {
    // The token is tested first, since threadScroll_ belongs to the screen. A different pointer
    // means rebuild() has replaced the thread, and the old scroller must not be touched.
    if (alive.expired() || scroll != threadScroll_) return;
    auto adjustment = scroll->get_vadjustment();
    const double from = adjustment->get_value();
    // The old run's listener goes before its controller does.
    scrollListener_.reset();
    // Replacing the controller ends a run still in progress, so two animations do not pull at the
    // same thread.
    scroller_ = std::make_unique<platform::AnimationController>(*scroll, platform::Millis(st::kScrollMs));
    scroller_->setCurve(platform::Curve::kEaseOutCubic);
    scrollListener_ = scroller_->addListener([this, scroll, from] {
      if (scroll != threadScroll_) return;
      auto a = scroll->get_vadjustment();
      // The target is worked out on each step because the content can still grow. With an upper
      // bound of 1500 and a page of 500 it is 1000; starting from 200, the halfway value 0.5 gives
      // 600.
      const double to = a->get_upper() - a->get_page_size();
      a->set_value(from + (to - from) * scroller_->value());
    });
    scroller_->forward(0.0);
  });
}

// Draws the whole page from the current state, in a fixed order of precedence: spinner, error,
// then thread and bottom bar. Callers change the state first and keep no pointers to old widgets,
// since the children are replaced.
void SupportTicketDetailScreen::rebuild() {
  const AppLocalizations& l = l10n();
  const bool dark = TicketInk::isDark(*this);

  // The bar action: close while an open ticket is shown.
  platform::removeAllChildren(*barAction_);
  if (ticket_ && !ticket_->isClosed && !loading_ && !errorText_) {
    Gtk::Widget* inner = nullptr;
    // While the close call runs, a spinner takes the icon's place and the action is disabled.
    if (closing_) {
      auto* spinner = Gtk::manage(new platform::Spinner());
      spinner->set_size_request(20, 20);
      spinner->start();
      inner = spinner;
    } else {
      inner = Gtk::manage(new KitIcon("check_circle", TicketInk::textPrimary(dark), 24));
    }
    inner->set_margin_start(12);
    inner->set_margin_end(12);
    auto* action = Gtk::manage(new ClickableWidget(inner, [this] { startClose(); }, !closing_));
    action->set_name(st::kBarClose);
    action->set_tooltip_text(l.supportCloseTicket());
    barAction_->pack_start(*action, Gtk::PACK_SHRINK);
  }
  barAction_->show_all();

  // Saves what the user has typed before the field is removed, so a redraw caused by a language
  // change or a close does not lose it.
  if (reply_) draft_ = reply_->text();
  // Both widgets go with the children removed below. Cleared pointers tell sendReply() and
  // scrollToBottom() that there is no field or thread at the moment.
  reply_ = nullptr;
  threadScroll_ = nullptr;
  platform::removeAllChildren(*body_);
  if (loading_) {
    auto* spinner = Gtk::manage(new platform::Spinner());
    spinner->set_name(st::kSpinner);
    spinner->set_size_request(32, 32);
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_valign(Gtk::ALIGN_CENTER);
    spinner->start();
    body_->pack_start(*spinner, Gtk::PACK_EXPAND_WIDGET);
    body_->show_all();
    return;
  }
  if (errorText_) {
    auto* banner = Gtk::manage(new SettingsInfoBanner({*errorText_, "error", TicketInk::kDestructiveRed}));
    banner->set_name(st::kError);
    banner->set_valign(Gtk::ALIGN_CENTER);
    banner->set_margin_start(platform::spacing::kLarge);
    banner->set_margin_end(platform::spacing::kLarge);
    body_->pack_start(*banner, Gtk::PACK_EXPAND_WIDGET);
    body_->show_all();
    return;
  }
  // Neither loading, nor failed, nor loaded: the body stays empty.
  if (!ticket_) return;
  const SupportTicketDetail& t = *ticket_;

  auto* thread = column(platform::spacing::kMedium);
  thread->set_name(st::kThread);
  thread->set_margin_start(platform::spacing::kLarge);
  thread->set_margin_end(platform::spacing::kLarge);
  thread->set_margin_top(platform::spacing::kLarge);
  thread->set_margin_bottom(platform::spacing::kLarge);
  thread->pack_start(*Gtk::manage(new SettingsPanel(Gtk::manage(new TicketHeader(t, l, dark)), 16)), Gtk::PACK_SHRINK);
  if (t.messages.empty()) {
    auto* empty = column(platform::spacing::kSmall);
    empty->set_name(st::kEmpty);
    empty->set_margin_top(24);
    auto* icon = Gtk::manage(new KitIcon("chat", TicketInk::textTertiary(dark), 36));
    icon->set_halign(Gtk::ALIGN_CENTER);
    empty->pack_start(*icon, Gtk::PACK_SHRINK);
    auto* words = kitTextLabel(l.supportNoMessages(), kitTextStyle(14, 500, TicketInk::textSecondary(dark)));
    words->set_halign(Gtk::ALIGN_CENTER);
    empty->pack_start(*words, Gtk::PACK_SHRINK);
    thread->pack_start(*empty, Gtk::PACK_SHRINK);
  } else {
    for (const auto& m : t.messages)
      thread->pack_start(
          *Gtk::manage(new SupportTicketMessageBubble(m, m.isStaff ? l.supportStaffReply() : l.supportYou())),
          Gtk::PACK_SHRINK);
  }
  // A ticket that waits for the user gets a second way to close it, at the end of the thread; it
  // leads to the same startClose() as the bar icon.
  if (t.isAwaitingUserResponse()) {
    auto* close = Gtk::manage(new SettingsOutlinedButton(
        {l.supportCloseTicket(), "check_circle", closing_ ? std::function<void()>() : [this] { startClose(); },
         TicketInk::textSecondary(dark), true, std::nullopt}));
    close->set_name(st::kInlineClose);
    close->setEnabled(!closing_);
    thread->pack_start(*close, Gtk::PACK_SHRINK);
  }
  // A new scroller with each rebuild; its address is what scrollToBottom() compares to see whether
  // its thread is still the one shown.
  threadScroll_ = Gtk::manage(new Gtk::ScrolledWindow());
  threadScroll_->set_name(st::kThreadScroll);
  threadScroll_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  threadScroll_->add(*thread);
  body_->pack_start(*threadScroll_, Gtk::PACK_EXPAND_WIDGET);

  // The bottom bar.
  auto* bar = row(platform::spacing::kSmall);
  bar->set_margin_start(platform::spacing::kLarge);
  bar->set_margin_end(platform::spacing::kLarge);
  bar->set_margin_top(platform::spacing::kSmall);
  bar->set_margin_bottom(platform::spacing::kLarge);
  // A closed ticket shows a banner in place of the composer. reply_ then stays null, and
  // sendReply() refuses closed tickets as well.
  if (t.isClosed) {
    bar->set_name(st::kClosedBanner);
    const std::string words =
        t.closedAt ? l.supportTicketClosedAt(L10nDateFormat::shortDate(WallTimes::toEpochMs(*t.closedAt), l.localeName()))
                   : l.supportTicketClosedBanner();
    auto* banner = Gtk::manage(new SettingsInfoBanner({words, "lock", TicketInk::textSecondary(dark)}));
    bar->pack_start(*banner, Gtk::PACK_EXPAND_WIDGET);
  } else {
    bar->set_name(st::kComposer);
    // Starts with the saved draft, so the text survives the redraw. The limit 0 means no limit and
    // no counter; the field grows from 1 to 5 lines, 21 to 105 pixels.
    reply_ = Gtk::manage(new SupportMessageField(l.supportReplyPlaceholder(), draft_, 0, 1, 5, "chat"));
    reply_->set_name(st::kReplyField);
    reply_->setOnSend([this] { sendReply(); });
    reply_->setEnabled(!sending_);
    bar->pack_start(*reply_, Gtk::PACK_EXPAND_WIDGET);
    Gtk::Widget* inner = nullptr;
    if (sending_) {
      auto* spinner = Gtk::manage(new platform::Spinner());
      spinner->set_size_request(22, 22);
      spinner->start();
      inner = spinner;
    } else {
      inner = Gtk::manage(new KitIcon("arrow_forward", platform::kWhite, 22));
    }
    inner->set_halign(Gtk::ALIGN_CENTER);
    inner->set_valign(Gtk::ALIGN_CENTER);
    auto* circle = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    // A square of 48 with a corner radius of 24, half its side, is drawn as a circle.
    circle->set_size_request(48, 48);
    platform::setWidgetCss(*circle, "background-color: " + TicketInk::kBrandBlue.css() + "; border-radius: 24px;");
    circle->pack_start(*inner, Gtk::PACK_EXPAND_WIDGET);
    auto* send = Gtk::manage(new ClickableWidget(circle, [this] { sendReply(); }));
    send->set_name(st::kSend);
    send->set_valign(Gtk::ALIGN_START);
    // Send is possible when no reply is under way and the field holds more than blanks, the same
    // test on the text that sendReply() makes.
    auto sendable = [this, send] {
      const bool ok = !sending_ && reply_ && !text::trim(reply_->text()).empty();
      send->setEnabled(ok);
    };
    reply_->view().get_buffer()->signal_changed().connect(sendable);
    // The draft was put in before the signal was connected, so the button's first state has to be
    // set by hand.
    sendable();
    bar->pack_start(*send, Gtk::PACK_SHRINK);
  }
  body_->pack_start(*bar, Gtk::PACK_SHRINK);
  body_->show_all();
}

// Returns null when the root navigator has no context yet, so callers have to check. Otherwise the
// screen is managed and belongs to the container it is added to.
Gtk::Widget* makeSupportTicketDetailScreen(const std::string& ticketId) {
  Gtk::Widget* context = rootNavigatorKey().currentContext();
  if (!context) return nullptr;
  return Gtk::manage(new SupportTicketDetailScreen(*context, SupportTicketDetailServices::fromProcess(), ticketId));
}

}  // namespace nelvo
