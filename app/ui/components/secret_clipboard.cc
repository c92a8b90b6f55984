#include "ui/components/secret_clipboard.h"

#include <gtkmm/clipboard.h>

namespace nelvo {

namespace {

// The one pending removal of the process; it outlives the sheet that copied.
platform::Timer& pendingSecretClear() {
  static platform::Timer timer;
  return timer;
}

void clearSecretIfStillThere(const std::string& copied) {
  auto clipboard = Gtk::Clipboard::get();
  if (!clipboard) return;
  clipboard->request_text([copied](const Glib::ustring& now) {
    // clear() only gives up a clipboard this process still owns.
    if (now.raw() == copied) Gtk::Clipboard::get()->clear();
  });
}

}  // namespace

void copySecretToClipboard(const std::string& text, platform::Millis lifetime) {
  auto clipboard = Gtk::Clipboard::get();
  if (!clipboard) return;
  clipboard->set_text(text);
  pendingSecretClear() = platform::Timer::oneShot(lifetime, [text] { clearSecretIfStillThere(text); });
}

}  // namespace nelvo
