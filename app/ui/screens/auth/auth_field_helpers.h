#pragma once
// The text-field look of the auth screens, the VPN password screens and the
// referral screen, in the story look (on yellow) and the page look (on blue),
// for the form fields of platform/ui/form_field.h.
#include <optional>
#include <string>

#include "platform/ui/form_field.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

// The decoration of an auth text field: outlined, rounded and filled, with
// the leading icon (a kit icon name) and label, an optional error text, hint
// and suffix view. Errors are red in both looks (1.75 px, 2 px focused); with
// `showErrorBorder` the field wears the error look without any message line.
platform::FormFieldDecoration authFieldDecoration(const Gtk::Widget& context, const std::string& icon,
                                                  const std::string& label,
                                                  std::optional<std::string> errorText = std::nullopt,
                                                  std::optional<std::string> hintText = std::nullopt,
                                                  bool onYellow = false, bool showErrorBorder = false,
                                                  Gtk::Widget* suffix = nullptr);

// The eye of a password field's show-or-hide button: open while the text is
// hidden, crossed while it shows.
platform::ObscureIconFactory authObscureIcon();

}  // namespace nelvo
