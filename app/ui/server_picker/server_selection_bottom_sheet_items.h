#pragma once
// The selection sheet's country items, shared by the files the sheet is written in.
#include <gtkmm/box.h>

#include <memory>
#include <string>

#include "ui/server_picker/picker_country_card.h"
#include "ui/server_picker/picker_tile_grid.h"
#include "ui/server_picker/server_selection_bottom_sheet.h"

namespace nelvo {

// A country's card: its header (rebuilt when the country's look changes)
// and, once opened, its grid of tiles.
struct ServerSelectionBottomSheet::GroupItem {
  std::string key;
  std::unique_ptr<PickerCountryCard> card;
  Gtk::Box* headerSlot = nullptr;
  Gtk::Widget* header = nullptr;
  std::string headerSignature;
  PickerTileGrid* grid = nullptr;
  VpnServerRows servers;
};

}  // namespace nelvo
