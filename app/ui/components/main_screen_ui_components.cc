#include "ui/components/main_screen_ui_components.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "core/themes/premium_ui_tokens.h"
#include "core/utils/l10n_x.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_layout.h"
#include "ui/widgets/clickable_widget.h"

namespace nelvo {

Gtk::Widget* MainScreenUIComponents::buildSelectedLocationRow(const Gtk::Widget& context,
                                                              const std::optional<std::string>& countryCode,
                                                              const std::string& label, std::function<void()> onTap,
                                                              const Server* displayServer,
                                                              const VpnServer* catalogueRow) {
  auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  FlagCircleOptions flagOptions;
  flagOptions.server = displayServer;
  flagOptions.countryCode = countryCode;
  auto* flag = PremiumLayout::flagCircle(context, catalogueRow, kFlagSize, flagOptions);
  flag->set_valign(Gtk::ALIGN_CENTER);
  content->pack_start(*flag, false, false);

  const std::string trimmed = text::trim(label);
  auto* text = Gtk::manage(new Gtk::Label());
  text->set_name(kLocationLabelName);
  // Service texts are shown as they are, never read as markup.
  text->set_text(trimmed.empty() ? L10nX::l10n(context).chooseAServer() : trimmed);
  text->set_ellipsize(Pango::ELLIPSIZE_END);
  text->set_single_line_mode(true);
  text->set_xalign(0);
  TextStyleSpec style;
  style.size = 14;
  style.weight = 600;
  style.color = PremiumUiTokens::textPrimary(context);
  PremiumUiTokens::applyTextStyle(*text, style);
  content->pack_start(*text, true, true);

  if (onTap) {
    auto* chevron = Gtk::manage(new KitIcon("expand_more", PremiumUiTokens::textSecondary(context), 18));
    chevron->set_name(kLocationChevronName);
    chevron->set_valign(Gtk::ALIGN_CENTER);
    content->pack_start(*chevron, false, false);
  }
  Gtk::Widget* pill = PremiumLayout::chromePill(content, context, 8);
  Gtk::Widget* row = pill;
  if (onTap) row = Gtk::manage(new ClickableWidget(pill, std::move(onTap)));
  row->set_name(kLocationRowName);
  row->set_halign(Gtk::ALIGN_CENTER);
  row->show_all();
  return row;
}

}  // namespace nelvo
