#include "ui/server_picker/picker_probe_slot.h"

#include <gdkmm/window.h>
#include <glibmm/main.h>
#include <gtkmm/label.h>
#include <pangomm/layout.h>

#include <algorithm>
#include <vector>

#include "platform/ui/widget_parts.h"
#include "core/models/vpn_server.h"
#include "ui/components/flag_widget.h"
#include "ui/server_picker/server_picker_tile.h"
#include "ui/server_picker/picker_next_round.h"

namespace nelvo {

namespace {

void drawTextAhead(Gtk::Label& label, const Glib::RefPtr<Gdk::Window>& window) {
  if (label.get_text().empty()) return;
  Glib::RefPtr<Pango::Layout> layout = label.get_layout()->copy();
  layout->set_ellipsize(Pango::ELLIPSIZE_NONE);
  layout->set_width(-1);
  int w = 0, h = 0;
  layout->get_pixel_size(w, h);
  if (w <= 0 || h <= 0) return;
  auto surface = window->create_similar_surface(Cairo::CONTENT_COLOR_ALPHA, std::min(w, 4096), std::min(h, 512));
  auto cr = Cairo::Context::create(surface);
  layout->show_in_cairo_context(cr);
}

void drawAhead(Gtk::Widget& probe, const Glib::RefPtr<Gdk::Window>& window) {
  // Measuring loads a glyph's outline or picture; the first drawing of it
  // still renders it at its size and hands it to the display, about a
  // millisecond for each flag. The texts of a laid-out probe are drawn,
  // whole, into a picture of the display's own kind.
  std::vector<Gtk::Widget*> pending{&probe};
  while (!pending.empty()) {
    Gtk::Widget* widget = pending.back();
    pending.pop_back();
    if (auto* container = dynamic_cast<Gtk::Container*>(widget)) {
      for (Gtk::Widget* child : container->get_children()) pending.push_back(child);
    }
    if (auto* label = dynamic_cast<Gtk::Label*>(widget)) drawTextAhead(*label, window);
  }
}

}  // namespace

PickerProbeSlot::PickerProbeSlot() { set_no_show_all(true); }

void PickerProbeSlot::measure(Gtk::Widget& probe) {
  // A probe measured in slices is in the slot already.
  if (probe.get_parent() != this) add(probe);
  probe.show();
  int minimum = 0, natural = 0, height = 0, unused = 0;
  probe.get_preferred_width(minimum, natural);
  probe.get_preferred_height_for_width(natural, height, unused);
  // A flag's glyphs are measured when the probe is laid out.
  Gtk::Allocation area(0, 0, natural, height);
  probe.size_allocate(area);
  // The slot is never shown, so never realized: the texts are drawn for
  // the window of the nearest shown widget above it.
  for (Gtk::Widget* above = get_parent(); above; above = above->get_parent()) {
    if (Glib::RefPtr<Gdk::Window> window = above->get_window()) {
      drawAhead(probe, window);
      break;
    }
  }
  // Destroying it takes it out of the slot.
  delete &probe;
}

namespace {

// The time from its start after which a free round measures no more parts.
constexpr gint64 kSliceUs = 2000;

void measureParts(PickerProbeSlot& slot, Gtk::Widget& probe, std::vector<Gtk::Widget*> parts, std::size_t from,
                  platform::AliveToken alive, std::function<void()> done) {
  pickerInFreeRound(alive, [&slot, &probe, parts = std::move(parts), from, alive, done = std::move(done)]() mutable {
    if (from >= parts.size()) {
      slot.measure(probe);
      if (done) done();
      return;
    }
    GSource* source = g_main_current_source();
    const gint64 roundStart = source ? g_source_get_time(source) : g_get_monotonic_time();
    int minimum = 0, natural = 0;
    // At least one part a round, so a slow machine still gets through.
    do {
      parts[from++]->get_preferred_width(minimum, natural);
    } while (from < parts.size() && g_get_monotonic_time() - roundStart < kSliceUs);
    measureParts(slot, probe, std::move(parts), from, std::move(alive), std::move(done));
  });
}

}  // namespace

void PickerProbeSlot::measureInSlices(Gtk::Widget& probe, platform::AliveToken alive, std::function<void()> done) {
  add(probe);
  probe.show();
  // Shown parts only, innermost first: a hidden one takes no room. The probe
  // itself, last, is measured whole by `measure`.
  std::vector<Gtk::Widget*> parts = platform::shownPartsInnermostFirst(probe);
  parts.pop_back();
  measureParts(*this, probe, std::move(parts), 0, std::move(alive), std::move(done));
}

std::size_t pickerDrawTextsAhead(const std::vector<Gtk::Widget*>& parts, const Glib::RefPtr<Gdk::Window>& window,
                                 std::size_t from, gint64 deadline) {
  std::size_t at = from;
  bool drew = false;
  for (; at < parts.size(); ++at) {
    auto* label = dynamic_cast<Gtk::Label*>(parts[at]);
    if (!label || label->get_text().empty()) continue;
    if (drew && g_get_monotonic_time() > deadline) return at;
    drawTextAhead(*label, window);
    drew = true;
  }
  return 0;
}

void PickerProbeSlot::measureFlags(const std::string& flags, const FlagWidgetFields& fields, bool failed) {
  FlagWidgetFields probe = fields;
  probe.flagEmoji = flags;
  probe.flagUrl = std::nullopt;
  auto* flag = Gtk::manage(new FlagWidget(std::move(probe)));
  if (failed) flag->showEmojiOfFailedPicture();
  measure(*flag);
}

std::string PickerProbeSlot::measureHeaders(const Gtk::Widget& context,
                                            const std::vector<std::pair<std::string, const VpnServer*>>& countries) {
  if (countries.empty()) return {};
  std::string names, flags;
  for (const auto& [name, server] : countries) {
    names += name + " ";
    flags += server->flag;
  }
  VpnServer probe = *countries.front().second;
  probe.flag = flags;
  probe.flagUrl = "";
  // A count with every digit, as headers show counts.
  measure(*PremiumServerPicker::countryGroupHeader(context, names, false, nullptr, 1234567890, probe));
  return flags;
}

}  // namespace nelvo
