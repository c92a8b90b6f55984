#pragma once
// The GTK container that runs the application library. Once realised it
// loads the library of its project and calls the library's entry point with
// the project's arguments, the plugin registry and itself as the container
// the application draws into. The call happens in the loop turn after
// realisation, so plugins registered right after the view was added to its
// window are in place by then.
#include <gtkmm/eventbox.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/embedder/embedder_abi.h"
#include "platform/embedder/nelvo_project.h"
#include "platform/embedder/plugin_registry.h"

namespace nelvo::platform {

class NelvoView : public Gtk::EventBox {
 public:
  // `entry` replaces the library's entry point (tests); null loads the library.
  explicit NelvoView(std::shared_ptr<NelvoProject> project, NelvoAppEntryFn entry = nullptr);
  ~NelvoView() override;

  // A managed view: its container owns it.
  static NelvoView* create(std::shared_ptr<NelvoProject> project, NelvoAppEntryFn entry = nullptr);

  PluginRegistry* registry() { return registry_.get(); }
  const std::shared_ptr<NelvoProject>& project() const { return project_; }
  bool started() const { return started_; }
  // The entry point's status, or -1 when it could not be called.
  int entryStatus() const { return entryStatus_; }

 protected:
  void on_realize() override;

 private:
  void start();

  std::shared_ptr<NelvoProject> project_;
  NelvoAppEntryFn entry_;
  std::unique_ptr<PluginRegistry> registry_;
  std::vector<std::string> argStorage_;
  std::vector<const char*> argv_;
  NelvoEmbedderHost host_{};
  bool scheduled_ = false;
  bool started_ = false;
  int entryStatus_ = -1;
  guint idleSource_ = 0;
};

}  // namespace nelvo::platform
