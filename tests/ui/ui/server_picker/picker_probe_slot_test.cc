// The pickers' probe slot: a probe is laid out and destroyed without the
// slot ever taking room or showing in the window, in one call or spread
// over free rounds (which put the probe in the slot once, end with their
// callback, and stop once their owner is gone); flag probes of both emoji
// sizes go the same way.
#include "ui/server_picker/picker_probe_slot.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "platform/ui/alive_token.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/ui/gtk_warning_log.h"
#include "ui/components/flag_widget.h"

namespace nelvo::uitest {
namespace {

// Sets `flag` when `widget` is destroyed.
void watchDestroy(Gtk::Widget& widget, bool& flag) {
  g_signal_connect(widget.gobj(), "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer data) { *static_cast<bool*>(data) = true; }), &flag);
}

class PickerProbeSlotTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    shown = Gtk::manage(new Gtk::Label("shown"));
    box->pack_start(*shown, Gtk::PACK_EXPAND_WIDGET);
    slot = Gtk::manage(new PickerProbeSlot());
    box->pack_start(*slot, Gtk::PACK_SHRINK);
    window->add(*box);
    showWindow();
    shownHeight = shown->get_allocated_height();
  }

  // A probe of a few texts in boxes, as a header or tile has them.
  static Gtk::Widget* probe() {
    auto* outer = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    for (const char* text : {"United States", "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8", "1,000 servers"}) {
      auto* inner = Gtk::manage(new Gtk::Box());
      inner->pack_start(*Gtk::manage(new Gtk::Label(text)), Gtk::PACK_SHRINK);
      outer->pack_start(*inner, Gtk::PACK_SHRINK);
    }
    outer->show_all();
    return outer;
  }

  // Starts a sliced probe for `owner`: `destroyed` is set when the probe
  // goes, `done` counts its callbacks.
  void startSliced(platform::AliveScope& owner, int& done, bool& destroyed) {
    Gtk::Widget* made = probe();
    watchDestroy(*made, destroyed);
    slot->measureInSlices(*made, owner.token(), [&done] { ++done; });
  }

  // The slot never shows, holds nothing after a probe, and the window's
  // own content keeps all the room.
  void expectSlotLeftAsItWas() {
    settle();
    EXPECT_FALSE(slot->get_visible());
    EXPECT_TRUE(slot->get_children().empty());
    EXPECT_EQ(shown->get_allocated_height(), shownHeight);
  }

  Gtk::Box* box = nullptr;
  Gtk::Label* shown = nullptr;
  PickerProbeSlot* slot = nullptr;
  int shownHeight = 0;
};

TEST_F(PickerProbeSlotTest, AProbeIsLaidOutAndDestroyedWithoutTheSlotTakingRoom) {
  bool destroyed = false;
  Gtk::Widget* made = probe();
  watchDestroy(*made, destroyed);
  slot->measure(*made);
  EXPECT_TRUE(destroyed);
  expectSlotLeftAsItWas();

  // Flag probes at both emoji sizes, as the rows and tiles show them.
  FlagWidgetFields fields;
  fields.width = 30;
  fields.height = 21;
  for (bool failed : {false, true}) {
    slot->measureFlags("\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", fields, failed);
    expectSlotLeftAsItWas();
  }
}

TEST_F(PickerProbeSlotTest, AProbeInSlicesEndsInALaterRoundWithItsCallbackOnce) {
  GtkWarningLog log;
  platform::AliveScope owner;
  int done = 0;
  bool destroyed = false;
  startSliced(owner, done, destroyed);
  // Nothing of it runs in the calling round.
  EXPECT_EQ(done, 0);
  EXPECT_FALSE(destroyed);
  ASSERT_TRUE(pumpUntil([&] { return done > 0; }));
  EXPECT_TRUE(destroyed);
  settle();
  EXPECT_EQ(done, 1);
  expectSlotLeftAsItWas();
  // The probe went into the slot once, not again for its last measure.
  for (const std::string& warning : log.warnings()) ADD_FAILURE() << "GTK warned: " << warning;
}

TEST_F(PickerProbeSlotTest, AProbeInSlicesStopsOnceItsOwnerIsGoneAndGoesWithTheSlot) {
  platform::AliveScope owner;
  int done = 0;
  bool destroyed = false;
  startSliced(owner, done, destroyed);
  owner.reset();
  // Free rounds come and go; the owner's work is not done for it.
  bool idleRan = false;
  Glib::signal_idle().connect_once([&] { idleRan = true; }, Glib::PRIORITY_LOW);
  ASSERT_TRUE(pumpUntil([&] { return idleRan; }));
  settle();
  EXPECT_EQ(done, 0);
  EXPECT_FALSE(destroyed);
  delete window;
  window = nullptr;
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace nelvo::uitest
