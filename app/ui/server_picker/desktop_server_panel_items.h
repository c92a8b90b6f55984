#pragma once
// The edge panel's country items, shared by the files the panel is written in.
#include <gtkmm/widget.h>

#include <memory>
#include <string>

#include "ui/server_picker/desktop_server_panel.h"
#include "ui/server_picker/picker_country_card.h"
#include "ui/server_picker/picker_country_column.h"
#include "ui/server_picker/picker_next_round.h"
#include "ui/server_picker/picker_recycler.h"
#include "ui/server_picker/server_picker_tile.h"

namespace nelvo {

// A country: a one-server row, or a card whose rows exist only in or near
// the view.
struct DesktopServerPanel::CountryItem {
  std::string key;
  bool section = false;
  Gtk::Widget* widget = nullptr;
  ServerPickerListRow* row = nullptr;
  std::unique_ptr<PickerCountryCard> card;
  CountryGroupHeader* header = nullptr;
  PickerSectionRows* body = nullptr;
  VpnServerRows servers;
  PickerRecycler<ServerPickerListRow> rows;
  // Makes the rows one frame could not; goes first, before the body.
  std::unique_ptr<PickerNextRound> rowsRound;
};

// The thin line the panel draws its edges and dividers with.
inline Gtk::Widget* panelHairline() {
  auto* line = Gtk::manage(new DecoratedBox({platform::kWhite.withOpacity(0.16), std::nullopt, 0, std::nullopt, 0}));
  line->set_size_request(-1, 1);
  return line;
}

}  // namespace nelvo
