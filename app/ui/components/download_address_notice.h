#pragma once
// What an update gate shows when it cannot send the user to the download
// page itself: a line that says so (and where to get the update), the
// address as plain text the user can select, and a Copy button that puts the
// address on the clipboard. The address is never opened from here.
#include <string>

#include "platform/ui/screen.h"

namespace nelvo {

class AppLocalizations;

class DownloadAddressNotice : public platform::Screen {
 public:
  static constexpr const char* kName = "download_address_notice";
  static constexpr const char* kLineName = "download_address_line";
  static constexpr const char* kAddressName = "download_address";
  static constexpr const char* kCopyName = "download_address_copy";

  // `line` says why the address is shown; `address` is shown as it is.
  // `catalogue`: the texts' language when built outside any tree (none: the
  // catalogue above `context`).
  DownloadAddressNotice(Gtk::Widget& context, const std::string& line, std::string address,
                        const AppLocalizations* catalogue = nullptr);

  const std::string& address() const { return address_; }
  bool copied() const { return copied_; }

 private:
  void copy();
  const AppLocalizations& texts();
  std::string address_;
  const AppLocalizations* catalogue_ = nullptr;
  Gtk::Button* copy_ = nullptr;
  bool copied_ = false;
};

}  // namespace nelvo
