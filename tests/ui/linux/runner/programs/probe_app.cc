// An application library for launcher tests: records what the embedder hands
// to the entry point in the file named by NELVO_PROBE_OUT and shows a plain
// root widget.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/embedder/embedder_abi.h"
#include "platform/embedder/engine_binding.h"

namespace {
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int nelvo_app_entry(const NelvoEmbedderHost* host) {
  using nelvo::platform::EngineBinding;
  if (!EngineBinding::attach(host)) return 1;
  auto* registry = EngineBinding::registry();
  std::string report = "argc=" + std::to_string(EngineBinding::arguments().size()) + "\n";
  report += "args=" + join(EngineBinding::arguments()) + "\n";
  report += "registrars=" + join(registry->registrarRequests()) + "\n";
  report += "plugins=" + join(registry->registrationOrder()) + "\n";
  GtkWidget* root = gtk_label_new("probe");
  EngineBinding::setRootWidget(root);
  report += std::string("root_in_view=") + (gtk_widget_get_parent(root) == host->view ? "1" : "0") + "\n";
  const char* out = std::getenv("NELVO_PROBE_OUT");
  if (out) {
    // Write to a side file and rename, so a reader never sees half a report.
    std::string tmp = std::string(out) + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "w")) {
      std::fputs(report.c_str(), f);
      std::fclose(f);
      std::rename(tmp.c_str(), out);
    }
  }
  return 0;
}
