#include "platform/plugins/gtk_file_selector.h"

#include <gtk/gtk.h>

#include "platform/async/completer.h"
#include "platform/embedder/plugin_registry.h"

namespace nelvo::platform {

namespace {

using Answer = std::optional<std::string>;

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
  if (!options.initialDirectory.empty()) gtk_file_chooser_set_current_folder(chooser, options.initialDirectory.c_str());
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
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  Answer answer = co_await done.wait();
  g_object_unref(dialog);
  co_return answer;
}

void registerFileSelectorPlugin(PluginRegistrar& registrar) {
  registrar.addPlugin<FileSelector>(std::make_shared<GtkFileSelector>(registrar.window()));
}

}  // namespace nelvo::platform
