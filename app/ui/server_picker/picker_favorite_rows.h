#pragma once
// The edge panel's favourites: a section of list rows in the stored order
// under its label, each dragged to a new place by a long press, with a
// divider below. The rows are kept while the same servers show, only
// refilled; a new set or order makes them anew.
#include <gtkmm/box.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/services/cache/server_list_store.h"

namespace nelvo {

class PickerServerCells;
class ServerPickerListRow;
class HapticReorderableDelayedDragStartListener;
namespace platform {
class ReorderableList;
}

class PickerFavoriteRows {
 public:
  // `onReorder` is told the shown favourite at `from` moved before the one
  // at `to` (an insertion index counted before the removal).
  PickerFavoriteRows(const Gtk::Widget& context, const std::string& label, const char* name,
                     const PickerServerCells& cells, std::function<void(int from, int to)> onReorder);
  ~PickerFavoriteRows();

  Gtk::Box& section() const { return *section_; }
  platform::ReorderableList* list() const { return list_; }
  // Shows the favourites of `order` that `byId` lists, in that order;
  // returns how many.
  std::size_t show(const std::vector<std::string>& order,
                   const std::unordered_map<std::string, VpnServerRow>& byId);
  std::vector<std::string> shownIds() const;
  ServerPickerListRow* rowFor(const std::string& id) const;
  // Forgets the rows: the next show makes them anew.
  void clear();

 private:
  struct Item;
  const Gtk::Widget& context_;
  const PickerServerCells& cells_;
  Gtk::Box* section_ = nullptr;
  platform::ReorderableList* list_ = nullptr;
  std::vector<std::unique_ptr<Item>> items_;
};

}  // namespace nelvo
