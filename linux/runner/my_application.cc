#include "my_application.h"

#include "generated_plugin_registrant.h"
#include "platform/embedder/nelvo_project.h"
#include "platform/embedder/nelvo_view.h"
#include "platform/io/environment.h"

#include <initializer_list>
#include <string>

struct _MyApplication {
  GtkApplication parent_instance;
  // Entry-point arguments: the program's arguments after its name.
  char** entry_point_arguments;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

// The window icon "nelvovpn" from its bitmaps of the given sizes. By name,
// GTK would also render the scalable drawing, which loads the SVG renderer
// and its libraries into every start for a picture that is also a bitmap.
static bool setWindowIcon(GtkWindow* window, std::initializer_list<int> sizes) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  GList* icons = nullptr;
  for (int size : sizes) {
    if (GdkPixbuf* icon = gtk_icon_theme_load_icon(theme, "nelvovpn", size, GTK_ICON_LOOKUP_NO_SVG, nullptr))
      icons = g_list_append(icons, icon);
  }
  if (!icons) return false;
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
  return true;
}

// The title-bar size straight from the program's own icon folder. The first
// look-up through the icon theme reads the user's theme and every size and
// context folder of hicolor in each search path (hundreds of file checks,
// 7 to 16 ms of processor time here) before the first frame, where the
// window needs only this one picture.
static bool setOwnSmallWindowIcon(GtkWindow* window, const std::string& iconDirectory) {
  if (iconDirectory.empty()) return false;
  const std::string path = iconDirectory + "/hicolor/48x48/apps/nelvovpn.png";
  GdkPixbuf* icon = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!icon) return false;
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
  return true;
}

// The large icon is for docks and window switchers, which ask for it after
// the window is up. Handed over with the window, its 256 x 256 pixels are
// decoded and copied into the window's icon property before the first frame
// (a quarter of a megabyte twice), which the title-bar size does not need.
// Both sizes come through the icon theme, so a theme that draws "nelvovpn"
// its own way is honoured as before; the look-up waits until the frame's
// work is done, so that it does not hold up the display of the first frame.
static gboolean addThemedWindowIcons(gpointer data) {
  auto* window = static_cast<GtkWindow*>(data);
  setWindowIcon(window, {256, 48});
  return G_SOURCE_REMOVE;
}

static void addLargeWindowIcon(GdkFrameClock* clock, GtkWindow* window) {
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(addLargeWindowIcon), window);
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, addThemedWindowIcons, g_object_ref(window), g_object_unref);
}

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);

  GList* windows = gtk_application_get_windows(GTK_APPLICATION(application));
  if (windows) {
    // A second start (or a second activation) brings the one window back,
    // also from the tray, where it was left out of the task bar.
    GtkWindow* existing = GTK_WINDOW(windows->data);
    gtk_window_set_skip_taskbar_hint(existing, FALSE);
    gtk_widget_show(GTK_WIDGET(existing));
    gtk_window_present(existing);
    return;
  }

  // The icon is looked up by name; the program's own icon folder is searched
  // too, so an install under any prefix and the build tree both find it.
  std::string icons = nelvo::platform::NelvoProject::iconThemeDirectory();
  if (!icons.empty()) gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icons.c_str());
  gtk_window_set_default_icon_name("nelvovpn");
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_title(window, "NelvoVPN");
  const bool hasIcon = setOwnSmallWindowIcon(window, icons) || setWindowIcon(window, {48});
  if (!hasIcon) gtk_window_set_icon_name(window, "nelvovpn");
  gtk_window_set_default_size(window, 420, 842);
  gtk_window_set_resizable(window, FALSE);
  // A window's visual and its first place are fixed when it is first shown,
  // and the library's window options arrive only after that. The rounded
  // corners need a visual with alpha and a window that paints no background
  // of its own (the application draws its frame); the window opens centred.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_window_get_screen(window))) {
    gtk_widget_set_visual(GTK_WIDGET(window), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  }
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_widget_show(GTK_WIDGET(window));
  if (hasIcon) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
    if (clock) g_signal_connect_object(clock, "after-paint", G_CALLBACK(addLargeWindowIcon), window, G_CONNECT_DEFAULT);
    else setWindowIcon(window, {256, 48});
  }

  std::shared_ptr<nelvo::platform::NelvoProject> project = nelvo::platform::NelvoProject::create();
  std::vector<std::string> arguments;
  for (char** a = self->entry_point_arguments; a && *a; ++a) arguments.emplace_back(*a);
  project->setEntryPointArguments(std::move(arguments));

  nelvo::platform::NelvoView* view = nelvo::platform::NelvoView::create(project);
  view->show();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->gobj()));

  register_plugins(view->registry());

  gtk_widget_grab_focus(GTK_WIDGET(view->gobj()));
  project.reset();
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments, int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  // The library gets the arguments after the program name.
  self->entry_point_arguments = g_strdupv(*arguments + 1);

  g_autoptr(GError) error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }

  g_application_activate(application);
  *exit_status = 0;
  return TRUE;
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  g_clear_pointer(&self->entry_point_arguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication*) {}

MyApplication* my_application_new() {
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", nelvo::platform::kApplicationId,
                                     "flags", G_APPLICATION_DEFAULT_FLAGS, nullptr));
}
