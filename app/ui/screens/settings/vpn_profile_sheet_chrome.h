#pragma once
// The frame of the VPN profile and VPN password sheets (and of the
// new-ticket sheet): a modal bottom sheet over a black barrier with large
// rounded top corners, a drag handle, a centred title and subtitle (or a
// header view in their place) and a body that scrolls when it is taller
// than the window allows.
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <any>
#include <functional>
#include <optional>
#include <string>

#include "platform/async/task.h"

namespace nelvo {

class ClickableWidget;

// The barrier under every sheet of this family.
inline constexpr double kVpnProfileSheetBarrierOpacity = 0.62;

struct VpnProfileSheetShellFields {
  std::optional<std::string> title{};
  std::optional<std::string> subtitle{};
  // Replaces the title and the subtitle (managed).
  Gtk::Widget* header = nullptr;
  Gtk::Align titleAlign = Gtk::ALIGN_CENTER;
  Gtk::Align subtitleAlign = Gtk::ALIGN_CENTER;
  Gtk::Widget* body = nullptr;  // managed
};

class VpnProfileSheetShell : public Gtk::Box {
 public:
  static constexpr const char* kName = "vpn_profile_sheet";
  static constexpr const char* kHandleName = "vpn_profile_sheet_handle";
  static constexpr const char* kTitleName = "vpn_profile_sheet_title";
  static constexpr const char* kSubtitleName = "vpn_profile_sheet_subtitle";
  static constexpr const char* kScrollName = "vpn_profile_sheet_scroll";
  static constexpr int kTopRadius = 28;
  // The most of the window's height the sheet takes before its body scrolls.
  static constexpr int kMaxContentHeight = 700;

  explicit VpnProfileSheetShell(VpnProfileSheetShellFields fields);
};

// A flat text action of these sheets (Cancel, OK) in the secondary ink, 44 px
// high (managed).
ClickableWidget* vpnProfileSheetTextButton(const std::string& text, const std::string& name,
                                           std::function<void()> onTap);

// Builds the content of a sheet above `context` (managed widget).
using VpnProfileSheetBuilder = std::function<Gtk::Widget*(Gtk::Widget& context)>;

// Opens the sheet built by `build` (a builder kept in a local of the caller:
// g++ 12 destroys a std::function made inside a co_await expression twice) over the overlay of `context` and
// completes with whatever the content closes it with (empty when the barrier
// was tapped, Escape was pressed, or no overlay is there).
platform::Task<std::any> showVpnProfileModalSheet(Gtk::Widget& context, const VpnProfileSheetBuilder& build);

// The typed value a sheet closed with, or none.
template <typename T>
std::optional<T> vpnProfileSheetValue(const std::any& result) {
  if (const T* value = std::any_cast<T>(&result)) return *value;
  return std::nullopt;
}

}  // namespace nelvo
