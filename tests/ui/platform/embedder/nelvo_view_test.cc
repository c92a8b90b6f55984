// The embedder view on a real window, in this process.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/async/run.h"
#include "platform/embedder/nelvo_view.h"
#include "platform/plugins/gtk_window_manager.h"

namespace nelvo::testing {
namespace {

// The entry point must run from the main loop after the view is in a realised window, which leaves
// the caller time to register plugins first.
TEST(NelvoViewTest, CallsTheEntryPointAfterRealisationWithRegistryAndArguments) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // The entry point is a plain function pointer, so the lambda can capture nothing and hands its
  // findings over through statics.
  static const NelvoEmbedderHost* seen = nullptr;
  static std::vector<std::string> seenArgs;
  static std::vector<std::string> seenPlugins;
  auto entry = [](const NelvoEmbedderHost* host) -> int {
    seen = host;
    for (int i = 0; i < host->argc; ++i) seenArgs.emplace_back(host->argv[i]);
    seenPlugins = static_cast<platform::PluginRegistry*>(host->plugin_registry)->registrationOrder();
    return 0;
  };
  // The path need not exist, because an entry point is passed to create() and is called in place
  // of one from the library.
  auto project = platform::NelvoProject::createForLibrary("/nonexistent/libnelvoapp.so");
  project->setEntryPointArguments({"a", "b"});
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(window);
  auto* view = platform::NelvoView::create(project, entry);
  view->show();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->gobj()));
  // Registered right after the view joined the realised window: still seen.
  auto registrar = view->registry()->registrarForPlugin(platform::WindowManager::kPluginName);
  platform::registerWindowManagerPlugin(*registrar);
  // Still null: adding the view to the window has not called the entry point directly.
  EXPECT_EQ(seen, nullptr);
  ASSERT_TRUE(platform::runLoopUntil([&] { return seen != nullptr; }, platform::Millis(30000)));
  EXPECT_EQ(seenArgs, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(seenPlugins, (std::vector<std::string>{"WindowManagerPlugin"}));
  EXPECT_TRUE(view->started());
  gtk_widget_destroy(window);
}

// Here no entry point is passed, so the view depends on the library.
TEST(NelvoViewTest, MissingLibraryIsReportedNotFatal) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* view = platform::NelvoView::create(platform::NelvoProject::createForLibrary("/nonexistent/lib.so"));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->gobj()));
  gtk_widget_show_all(window);
  platform::runLoopUntil([&] { return view->started(); }, platform::Millis(30000));
  // A failed load counts as started too, which ends the wait; only the status of -1 tells it from
  // a good start.
  EXPECT_TRUE(view->started());
  EXPECT_EQ(view->entryStatus(), -1);
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace nelvo::testing
