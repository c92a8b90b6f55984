#include <gtk/gtk.h>
#include <gtest/gtest.h>

// The display wrapper gives every ui test a working X server and session bus.
TEST(DisplaySmokeTest, GtkOpensTheDisplay) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(window);
  while (gtk_events_pending()) gtk_main_iteration();
  EXPECT_TRUE(gtk_widget_get_visible(window));
  gtk_widget_destroy(window);
}
