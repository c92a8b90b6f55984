/*
 * Starts the application from a GTK widget. Realising the widget queues one idle callback, which
 * calls start(); that picks the entry point, fills host_ and calls it. The flags scheduled_ and
 * started_ keep this to a single run, also when the widget is realised again.
 */
#include "platform/embedder/nelvo_view.h"

#include <dlfcn.h>
#include <gtkmm/main.h>

namespace nelvo::platform {

NelvoView::NelvoView(std::shared_ptr<NelvoProject> project, NelvoAppEntryFn entry)
    : project_(std::move(project)), entry_(entry) {
  registry_ = std::make_unique<PluginRegistry>(GTK_WIDGET(gobj()));
  set_can_focus(true);
  set_visible_window(false);
}

NelvoView::~NelvoView() {
  // The pending callback holds a raw pointer to this view and must not outlive it.
  if (idleSource_) g_source_remove(idleSource_);
}

NelvoView* NelvoView::create(std::shared_ptr<NelvoProject> project, NelvoAppEntryFn entry) {
  // The launcher is a plain GTK program; the C++ bindings need their type
  // wrappers before the first C++ widget exists.
  Gtk::Main::init_gtkmm_internals();
  return Gtk::manage(new NelvoView(std::move(project), entry));
}

void NelvoView::on_realize() {
  Gtk::EventBox::on_realize();
  if (scheduled_) return;
  scheduled_ = true;
  idleSource_ = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        auto* view = static_cast<NelvoView*>(self);
        // Cleared first, because the source ends with this callback and the destructor must not
        // remove an id that is no longer valid.
        view->idleSource_ = 0;
        view->start();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void NelvoView::start() {
  if (started_) return;
  // Set before loading, so a failed load is not tried again; entryStatus_ then stays -1.
  started_ = true;
  NelvoAppEntryFn entry = entry_;
  if (!entry) {
    // The library stays loaded for the life of the process.
    void* handle = dlopen(project_->libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      g_warning("Failed to load the application library: %s", dlerror());
      return;
    }
    entry = reinterpret_cast<NelvoAppEntryFn>(dlsym(handle, NELVO_APP_ENTRY_SYMBOL));
    if (!entry) {
      g_warning("The application library has no entry point: %s", project_->libraryPath().c_str());
      return;
    }
  }
  // argv_ points into these strings, so they are kept in a member and must not change while the
  // application may read host_.
  argStorage_ = project_->entryPointArguments();
  argv_.clear();
  for (const auto& a : argStorage_) argv_.push_back(a.c_str());
  argv_.push_back(nullptr);
  host_.abi_version = NELVO_EMBEDDER_ABI_VERSION;
  host_.argc = static_cast<int>(argStorage_.size());
  host_.argv = argv_.data();
  host_.plugin_registry = registry_.get();
  host_.view = GTK_WIDGET(gobj());
  entryStatus_ = entry(&host_);
  if (entryStatus_ != 0) g_warning("The application entry point failed with status %d", entryStatus_);
}

}  // namespace nelvo::platform
