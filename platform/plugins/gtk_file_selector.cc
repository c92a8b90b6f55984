#include "platform/plugins/gtk_file_selector.h"

#include <gtk/gtk.h>

#include <set>
#include <string>

#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/embedder/plugin_registry.h"
#include "platform/io/user_dirs.h"

namespace nelvo::platform {

namespace {

using Answer = std::optional<std::string>;

// GTK's file chooser lists every file it saves among the user's recently
// used files (by the time it answers, or once a look-up of the file returns)
// and writes the list out 250 ms after. The setting that would stop it
// empties the user's whole list at its next write, so the entry is taken out
// again instead, before the list is written. A file the list held before the
// dialog keeps its entry. Where the desktop keeps no such list, GTK keeps
// none either.
bool recentFilesKept() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean enabled = FALSE;
  if (settings) g_object_get(settings, "gtk-recent-files-enabled", &enabled, nullptr);
  return enabled;
}

std::string fileUri(const std::string& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string result = uri ? uri : "";
  g_free(uri);
  return result;
}

// The files the list holds now.
std::set<std::string> recentFiles() {
  std::set<std::string> uris;
  if (!recentFilesKept()) return uris;
  GList* items = gtk_recent_manager_get_items(gtk_recent_manager_get_default());
  for (GList* i = items; i; i = i->next) {
    auto* info = static_cast<GtkRecentInfo*>(i->data);
    if (const char* uri = gtk_recent_info_get_uri(info)) uris.insert(uri);
    gtk_recent_info_unref(info);
  }
  g_list_free(items);
  return uris;
}

// Takes GTK's entry out once it is there: at once, or when it has been
// looked for every 20 ms, for at most 10 s (the look-up is of a local file).
constexpr Millis kRecentCheckEvery{20};
constexpr int kRecentChecks = 500;

void forgetRecentEntry(std::string uri, int checksLeft) {
  if (uri.empty() || !recentFilesKept()) return;
  GtkRecentManager* recent = gtk_recent_manager_get_default();
  if (gtk_recent_manager_has_item(recent, uri.c_str())) {
    gtk_recent_manager_remove_item(recent, uri.c_str(), nullptr);
    return;
  }
  if (checksLeft <= 0) return;
  Clock::current().schedule(kRecentCheckEvery,
                            [uri = std::move(uri), checksLeft] { forgetRecentEntry(uri, checksLeft - 1); });
}

void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* completer = static_cast<Completer<Answer>*>(data);
  Answer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (path) {
      answer = std::string(path);
      g_free(path);
    }
  }
  completer->complete(std::move(answer));
}

void freeCompleter(gpointer data, GClosure*) { delete static_cast<Completer<Answer>*>(data); }

}  // namespace

GtkFileSelector::GtkFileSelector(GtkWindow* parent) : parent_(parent) {
  if (parent_) g_object_add_weak_pointer(G_OBJECT(parent_), reinterpret_cast<gpointer*>(&parent_));
}

GtkFileSelector::~GtkFileSelector() {
  if (parent_) g_object_remove_weak_pointer(G_OBJECT(parent_), reinterpret_cast<gpointer*>(&parent_));
}

Task<std::optional<std::string>> GtkFileSelector::getSaveLocation(SaveDialogOptions options) {
  const char* accept = options.confirmButtonText.empty() ? "_Save" : options.confirmButtonText.c_str();
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent_, GTK_FILE_CHOOSER_ACTION_SAVE, accept, "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Left alone, GTK would start in the working directory.
  const std::string folder = options.initialDirectory.empty() ? UserDirs::documentsOrHome() : options.initialDirectory;
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  if (!options.suggestedName.empty()) gtk_file_chooser_set_current_name(chooser, options.suggestedName.c_str());
  for (const auto& group : options.acceptedTypeGroups) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, group.label.c_str());
    for (const auto& ext : group.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    if (group.extensions.empty()) gtk_file_filter_add_pattern(filter, "*");
    gtk_file_chooser_add_filter(chooser, filter);
  }
  Completer<Answer> done;
  g_signal_connect_data(dialog, "response", G_CALLBACK(onResponse), new Completer<Answer>(done), freeCompleter,
                        GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  const std::set<std::string> listedBefore = recentFiles();
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  Answer answer = co_await done.wait();
  g_object_unref(dialog);
  if (answer) {
    std::string uri = fileUri(*answer);
    if (!listedBefore.contains(uri)) forgetRecentEntry(std::move(uri), kRecentChecks);
  }
  co_return answer;
}

void registerFileSelectorPlugin(PluginRegistrar& registrar) {
  registrar.addPlugin<FileSelector>(std::make_shared<GtkFileSelector>(registrar.window()));
}

}  // namespace nelvo::platform
