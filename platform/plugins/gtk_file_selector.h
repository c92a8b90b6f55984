#pragma once
// FileSelector as a GTK save dialog over the application window.
#include "platform/plugins/file_selector.h"

typedef struct _GtkWindow GtkWindow;

namespace nelvo::platform {

class PluginRegistrar;

class GtkFileSelector final : public FileSelector {
 public:
  explicit GtkFileSelector(GtkWindow* parent);
  ~GtkFileSelector() override;
  Task<std::optional<std::string>> getSaveLocation(SaveDialogOptions options) override;

 private:
  GtkWindow* parent_;
};

void registerFileSelectorPlugin(PluginRegistrar& registrar);

}  // namespace nelvo::platform
