// The launch benchmark's anchor: the least a gtkmm-3.0 program does to show
// a window of the application's size, 420 x 842 with one label. It links
// nothing of the application, so what the program takes above it is ours.
#include <gtkmm.h>

int main(int argc, char** argv) {
  auto app = Gtk::Application::create(argc, argv, "", Gio::APPLICATION_NON_UNIQUE);
  Gtk::Window window;
  window.set_default_size(420, 842);
  window.set_resizable(false);
  Gtk::Label label("A window of the application's size");
  window.add(label);
  window.show_all();
  return app->run(window);
}
