// The program's save dialog (the GTK file selector plugin), asked the way the
// logs screen asks it and answered like a user who keeps the suggested name,
// in a process of its own: GTK's list of recently used files lives in the
// user folders this process is started with. It starts in "/", as a program
// started from a desktop's menu may.
//   nelvo_save_dialog_probe <suggested name> [<initial folder>]
// prints "folder <the dialog's folder>" once the dialog is on screen, then
// "saved <path>" once the file is written there, and runs until killed.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/async/spawn.h"
#include "platform/async/task.h"
#include "platform/io/file_util.h"
#include "platform/plugins/gtk_file_selector.h"

namespace {

// Presses the dialog's Save button once the dialog is on screen in its folder.
gboolean answerTheDialog(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* dialog = nullptr;
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) dialog = GTK_WIDGET(w->data);
  g_list_free(windows);
  if (!dialog) return G_SOURCE_CONTINUE;
  // The chooser takes its folder in a later loop turn than it is shown.
  char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
  if (!folder) return G_SOURCE_CONTINUE;
  std::printf("folder %s\n", folder);
  std::fflush(stdout);
  g_free(folder);
  GtkWidget* save = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  if (save) gtk_button_clicked(GTK_BUTTON(save));
  return G_SOURCE_REMOVE;
}

nelvo::platform::Task<void> saveOnce(std::shared_ptr<nelvo::platform::GtkFileSelector> selector,
                                     nelvo::platform::SaveDialogOptions options) {
  std::optional<std::string> chosen = co_await selector->getSaveLocation(std::move(options));
  if (!chosen) {
    std::printf("cancelled\n");
  } else if (nelvo::platform::writeFileAtomic(*chosen, "saved log\n", 0600)) {
    std::printf("saved %s\n", chosen->c_str());
  } else {
    std::printf("unwritten %s\n", chosen->c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return 2;
  if (::chdir("/") != 0) return 3;
  gtk_init(&argc, &argv);
  GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(parent), "NelvoVPN");
  gtk_widget_show(parent);
  auto selector = std::make_shared<nelvo::platform::GtkFileSelector>(GTK_WINDOW(parent));
  nelvo::platform::SaveDialogOptions options;
  options.suggestedName = argv[1];
  if (argc == 3) options.initialDirectory = argv[2];
  options.acceptedTypeGroups.push_back(nelvo::platform::FileTypeGroup{"text", {"txt", "log"}});
  g_timeout_add(20, answerTheDialog, nullptr);
  nelvo::platform::spawn(saveOnce(selector, std::move(options)));
  gtk_main();
  return 0;
}
