#pragma once
// The layer above the navigator: modal dialogs and bottom sheets (each over a
// barrier), snack bars, and a top layer for a blocking gate.
#include <gtkmm/overlay.h>

#include <any>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/change_notifier.h"
#include "platform/ui/color.h"
#include "platform/ui/draw_through.h"

namespace Gtk {
class Revealer;
class EventBox;
}

namespace nelvo::platform {

class Navigator;

struct ModalOptions {
  // The route name the modal goes by ("" for none), as a page's route name.
  std::string name;
  // A dismissible modal closes (with an empty result) on a tap on its barrier.
  bool dismissible = true;
  Color barrierColor = kBlack;
  double barrierOpacity = 0.54;
  // Extra style classes for the content box ("modal" for sheets shown modally).
  std::vector<std::string> styleClasses;
};

enum class ModalKind { kDialog, kBottomSheet };

// One open dialog or sheet. Closing completes the result at once; the
// widgets leave after the exit transition.
class ModalRoute {
 public:
  bool isOpen() const { return open_; }
  ModalKind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  bool dismissible() const { return dismissible_; }
  void close(std::any result = {});
  Task<std::any> result() const;
  Gtk::Widget* content() const { return content_; }
  Gtk::Widget* barrier() const;

 private:
  friend class Overlay;
  ModalKind kind_ = ModalKind::kDialog;
  std::string name_;
  bool dismissible_ = true;
  bool open_ = true;
  Gtk::Widget* content_ = nullptr;
  Gtk::Overlay* layer_ = nullptr;
  Gtk::EventBox* barrier_ = nullptr;
  Gtk::Revealer* barrierReveal_ = nullptr;
  Gtk::Revealer* contentReveal_ = nullptr;
  Completer<std::any> completer_;
  std::function<void(ModalRoute&, std::any)> onClose_;
};

enum class SnackBarKind { kNeutral, kSuccess, kWarning, kError };
enum class SnackBarClosedReason { kTimeout, kHidden, kRemoved, kAction, kDismiss };

struct SnackBarOptions {
  std::string message;
  SnackBarKind kind = SnackBarKind::kNeutral;
  std::optional<Color> background;  // overrides the kind's colour
  Millis duration{4000};
  bool floating = true;  // floating: inset with margins; fixed: full width at the bottom
  std::string actionLabel;
  std::function<void()> onAction;
  Gtk::Widget* content = nullptr;  // a managed widget shown instead of the message
};

class SnackBar {
 public:
  bool isShown() const { return shown_; }
  bool isClosed() const { return closed_.isCompleted(); }
  Task<SnackBarClosedReason> closed() const;
  Gtk::Widget* widget() const { return box_; }

 private:
  friend class Overlay;
  SnackBarOptions options_;
  bool shown_ = false;
  Gtk::Widget* box_ = nullptr;
  Gtk::Revealer* reveal_ = nullptr;
  Timer timer_;
  Completer<SnackBarClosedReason> closed_;
};

class Overlay : public Gtk::Overlay {
 public:
  // `navigator` (managed, may be null) becomes the main child.
  explicit Overlay(Navigator* navigator = nullptr);
  ~Overlay() override;

  static Overlay* of(Gtk::Widget& context);
  static Overlay* maybeOf(Gtk::Widget& context);
  Navigator* navigator() const { return navigator_; }
  // Milliseconds of the modal and snack-bar transitions (0 for none).
  void setTransitionDuration(unsigned ms) { transitionMs_ = ms; }

  // Dialog, centred. The dialog opens at once; the task waits for its result.
  std::shared_ptr<ModalRoute> openDialog(Gtk::Widget* content, ModalOptions options = {});
  // The show forms are awaited: they take the options by reference and have
  // no default argument, so no options object is built inside the caller's
  // co_await (g++ 12 destroys such a temporary twice).
  Task<std::any> showDialog(Gtk::Widget* content);
  Task<std::any> showDialog(Gtk::Widget* content, const ModalOptions& options);
  // Bottom sheet sliding up from the bottom edge.
  std::shared_ptr<ModalRoute> openBottomSheet(Gtk::Widget* content, ModalOptions options = {});
  Task<std::any> showBottomSheet(Gtk::Widget* content);
  Task<std::any> showBottomSheet(Gtk::Widget* content, const ModalOptions& options);

  // Closes every open modal with an empty result, the top-most first (the
  // navigator below replaced its whole stack).
  void closeAllModals();
  // Closes the top-most modal with `result`; false when none is open.
  bool closeTopModal(std::any result = {});
  // Closes the modal that holds `inside` (a button of a dialog closing it).
  static bool closeModalOf(Gtk::Widget& inside, std::any result = {});
  std::size_t openModalCount() const { return modals_.size(); }
  std::shared_ptr<ModalRoute> topModal() const { return modals_.empty() ? nullptr : modals_.back(); }
  // The open modal named `name` (the top-most of that name), or null.
  std::shared_ptr<ModalRoute> modalNamed(const std::string& name) const;
  // An open dialog or sheet covers the navigator's current page as a pushed
  // page would: the page is not the current route while it is open.
  bool coversCurrentPage() const { return !modals_.empty(); }

  // Snack bars show one at a time, in order; each hides after its duration.
  std::shared_ptr<SnackBar> showSnackBar(SnackBarOptions options);
  // Hides the current snack bar with its exit transition / at once.
  void hideCurrentSnackBar(SnackBarClosedReason reason = SnackBarClosedReason::kHidden);
  void removeCurrentSnackBar();
  // Removes the waiting snack bars and the current one at once.
  void clearSnackBars();
  std::shared_ptr<SnackBar> currentSnackBar() const { return currentSnack_; }

  // The keyboard's way back, as the window's keys reach it (Escape, and
  // Alt+Left): Escape closes the top dialog or sheet when a tap on its
  // barrier would close it (one that is not dismissible stays, and so does
  // the page under it), else goes back from the top pushed page; Alt+Left
  // only goes back from a page no modal covers. Neither acts under the gate.
  // True when the key was taken.
  bool escape();
  bool back();
  // Enter, as the window's keys reach it: runs the main button's action
  // (setDefaultAction) of the top dialog or sheet, else of the top page,
  // unless the focus is on a text field or on a control the keyboard moved
  // it to (those take Enter themselves). True when the key was taken.
  bool enter();

  // The blocking top layer (a managed widget over everything; null clears it).
  void setGate(Gtk::Widget* gate);
  void clearGate() { setGate(nullptr); }
  Gtk::Widget* gate() const { return gate_; }

 private:
  std::shared_ptr<ModalRoute> openModal(ModalKind kind, Gtk::Widget* content, const ModalOptions& options);
  void closeModal(ModalRoute& modal, std::any result);
  void showNextSnackBar();
  void closeSnackBar(SnackBarClosedReason reason, bool animate);
  void raiseTopLayers();
  static Task<std::any> waitModal(Completer<std::any> result);
  void followToplevel();
  bool onKeyPress(GdkEventKey* event);

  Navigator* navigator_ = nullptr;
  unsigned transitionMs_ = 200;
  std::vector<std::shared_ptr<ModalRoute>> modals_;
  std::deque<std::shared_ptr<SnackBar>> snackQueue_;
  std::shared_ptr<SnackBar> currentSnack_;
  Gtk::Widget* gate_ = nullptr;
  ListenerHandle stackReplaced_;
  sigc::connection keyPress_;
  sigc::connection setFocus_;
  // Whether the window's focus last moved by a key (Tab, an arrow).
  bool focusByKey_ = false;
  // One snack-bar slot, created first so that every modal stacks above it.
  Gtk::Revealer* snackSlot_ = nullptr;
  AliveScope alive_;

 protected:
  // No look of its own: drawn by drawing what it holds.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override { return drawChildrenOnly(*this, cr); }
};

}  // namespace nelvo::platform
