// Emptying a container: managed children are deleted (gtkmm would keep them
// alive once removed), after the event that asked for it; children the
// caller owns stay alive.
#include "platform/ui/child_removal.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "tests/fakes/ui_test_support.h"

namespace nelvo {
namespace {

struct CountedLabel : Gtk::Label {
  explicit CountedLabel(int* deleted) : Gtk::Label("row"), deleted_(deleted) {}
  ~CountedLabel() override { ++*deleted_; }
  int* deleted_;
};

TEST(ChildRemovalTest, ManagedChildrenGoAfterTheCurrentEventAndOwnedOnesStay) {
  uitest::ensureGtk();
  int deleted = 0;
  auto* box = new Gtk::Box();
  CountedLabel owned(&deleted);
  box->pack_start(*Gtk::manage(new CountedLabel(&deleted)));
  box->pack_start(*Gtk::manage(new CountedLabel(&deleted)));
  box->pack_start(owned);

  platform::removeAllChildren(*box);
  EXPECT_TRUE(box->get_children().empty());
  EXPECT_EQ(deleted, 0) << "not while the event that emptied the box may still use them";
  ASSERT_TRUE(uitest::pumpUntil([&] { return deleted == 2; }));
  uitest::settle();
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(owned.get_parent(), nullptr);
  delete box;
}

}  // namespace
}  // namespace nelvo
