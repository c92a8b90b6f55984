/*
 * Starts a program as a child process, inspects its X11 windows through the separate
 * nelvo_x11_probe executable, and plays the tray watcher on the session bus. Probe runs are
 * synchronous: they block until the probe ends, and its text or PAM file is then parsed into plain
 * structs. Child exits and D-Bus traffic arrive as callbacks on the main loop instead, so state
 * such as the exit flag and the list of tray items changes only while that loop runs. Tests
 * therefore wait through waitFor, or another method that runs the loop, before they look at such
 * state.
 */
#include "tests/ui/linux/runner/launcher_test_support.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/async/run.h"

namespace nelvo::testing {

// Goes two levels up from the running executable: /b/tests/nelvo_ui_tests gives /b. readlink adds
// no terminating zero, so the string is built from the returned length; a failed call returns -1,
// which becomes an empty path and an empty result.
std::string buildDirectory() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  std::filesystem::path exe(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0));
  return exe.parent_path().parent_path().string();
}

std::string programsDirectory() { return buildDirectory() + "/tests/programs"; }

std::string programPath() { return buildDirectory() + "/tests/loopback_app/nelvovpn"; }

// A file that is missing or can't be opened reads as an empty string, so callers can poll for
// output before it exists.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TempDir::TempDir() {
  // A writable array, because g_mkdtemp replaces the X characters in place and returns this same
  // buffer, or null on failure. path_ is empty then, and the destructor has nothing to remove.
  char tmpl[] = "/tmp/nelvo-launcher-XXXXXX";
  char* made = g_mkdtemp(tmpl);
  path_ = made ? made : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal in ec instead of throwing out of the
  // destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

bool waitFor(const std::function<bool()>& pred, int limitMs) {
  return platform::runLoopUntil(pred, platform::Millis(limitMs));
}

namespace {
// `data` is a heap-allocated copy of the shared pointer, owned by this callback. The flag thus
// outlives a ChildProcess that was destroyed before the exit notice came.
void onChildExit(GObject* source, GAsyncResult* result, gpointer data) {
  g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
  auto* flag = static_cast<std::shared_ptr<bool>*>(data);
  **flag = true;
  delete flag;
}
}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env,
                           std::vector<std::string> unsetEnv) {
  // Set in the body because dir_ is declared after outputPath_ and so has no path yet when
  // outputPath_ is initialised.
  outputPath_ = dir_.path() + "/output.txt";
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_MERGE);
  g_subprocess_launcher_set_stdout_file_path(launcher, outputPath_.c_str());
  // The program under test never prompts for authorisation and keeps its
  // files in this test's own folder unless the test says otherwise.
  env.emplace("NELVO_SKIP_PKEXEC", "1");
  // emplace does nothing when the key exists, so a HOME passed in by the caller wins over the
  // default here.
  env.emplace("NELVO_KS_SKIP_INSTALL", "1");
  env.emplace("HOME", dir_.path());
  env.emplace("XDG_DATA_HOME", dir_.path() + "/data");
  env.emplace("XDG_CONFIG_HOME", dir_.path() + "/config");
  env.emplace("XDG_CACHE_HOME", dir_.path() + "/cache");
  for (const auto& [k, v] : env) g_subprocess_launcher_setenv(launcher, k.c_str(), v.c_str(), TRUE);
  // Runs after the settings above, so a name listed here is removed even if it is one of the
  // defaults or also stands in env.
  for (const auto& k : unsetEnv) g_subprocess_launcher_unsetenv(launcher, k.c_str());
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  process_ = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  if (error) {
    g_warning("spawn failed: %s", error->message);
    g_error_free(error);
  }
  g_object_unref(launcher);
  // The wait gets its own copy of the shared flag, freed in onChildExit. If the spawn failed, no
  // notice will ever come, so the flag is set at once and running() reports false.
  if (process_) g_subprocess_wait_async(process_, nullptr, onChildExit, new std::shared_ptr<bool>(exited_));
  else *exited_ = true;
}

// Kills the child and waits for its end before the members go, since dir_ then deletes the folder
// that holds the child's output and, by default, its home. The wait is bounded at 30 seconds.
ChildProcess::~ChildProcess() {
  if (!process_) return;
  if (!*exited_) {
    g_subprocess_force_exit(process_);
    waitFor([this] { return *exited_; }, 30000);
  }
  g_object_unref(process_);
}

// Dispatches whatever is ready without blocking, so other callbacks on the default main context,
// such as tray registrations, may run here too.
bool ChildProcess::running() {
  // Let a pending exit notice arrive first.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return !*exited_;
}

// Gives -1 when the spawn failed, and also once the child has ended, because GSubprocess then has
// no identifier any more.
int ChildProcess::pid() const {
  const char* id = process_ ? g_subprocess_get_identifier(process_) : nullptr;
  return id ? std::atoi(id) : -1;
}

// A child ended by a signal is reported the way shells do, as 128 plus the signal: SIGTERM is 15,
// so 143. A spawn that failed gives nothing, just like a time-out.
std::optional<int> ChildProcess::waitForExit(int limitMs) {
  if (!process_) return std::nullopt;
  if (!waitFor([this] { return *exited_; }, limitMs)) return std::nullopt;
  if (g_subprocess_get_if_exited(process_)) return g_subprocess_get_exit_status(process_);
  return 128 + g_subprocess_get_term_sig(process_);
}

std::string ChildProcess::output() const { return readFile(outputPath_); }

// Only sends the signal and returns; follow it with waitForExit to see the child end.
void ChildProcess::terminate() {
  if (process_ && !*exited_) g_subprocess_send_signal(process_, SIGTERM);
}

// The probe prints one line per window: id, viewable, width, height, undecorated, fixed size. A
// line such as "77 1 800 600 0 1" is a viewable 800 by 600 window of fixed size. The result is
// also empty when the probe can't be started.
std::vector<TopLevel> windowsTitled(const std::string& title) {
  std::vector<TopLevel> result;
  std::string probe = programsDirectory() + "/nelvo_x11_probe";
  const char* argv[] = {probe.c_str(), "windows", title.c_str(), nullptr};
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr,
                    &status, nullptr))
    return result;
  std::istringstream lines(out ? out : "");
  g_free(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    TopLevel w;
    // Read as int and converted afterwards, because extracting straight into a bool fails for
    // numbers other than 0 and 1 and would drop the whole line.
    int viewable = 0, undecorated = 0, fixed = 0;
    if (fields >> w.id >> viewable >> w.width >> w.height >> undecorated >> fixed) {
      w.viewable = viewable, w.undecorated = undecorated, w.fixedSize = fixed;
      result.push_back(w);
    }
  }
  return result;
}

std::vector<TopLevel> viewableWindowsTitled(const std::string& title) {
  std::vector<TopLevel> result;
  for (auto& w : windowsTitled(title))
    if (w.viewable) result.push_back(w);
  return result;
}

// Outside the image this gives all zeros, alpha included, which crop relies on.
Rgba Image::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return {};
  // Rows follow each other without padding, four bytes per pixel: with width 10, pixel (3, 2)
  // starts at (2 * 10 + 3) * 4 = 92. The cast makes the product size_t, so large images don't
  // overflow int.
  const unsigned char* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

bool Image::savePng(const std::string& path) const {
  if (width <= 0 || height <= 0) return false;
  // The pixbuf borrows the bytes of rgba and doesn't free them, hence the null destroy function;
  // it is released before this method returns.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4,
                                               nullptr, nullptr);
  gboolean ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return ok;
}

// Cuts the size at the right and bottom edges only: 20 columns from x = 90 of a 100 pixel wide
// image become 10. A negative x or y keeps the requested size, as long as it fits before the far
// edge, and fills the part outside with transparent black.
Image Image::crop(int x, int y, int w, int h) const {
  Image out;
  out.width = std::max(0, std::min(w, width - x));
  out.height = std::max(0, std::min(h, height - y));
  out.rgba.reserve(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int row = 0; row < out.height; ++row)
    for (int col = 0; col < out.width; ++col) {
      Rgba p = at(x + col, y + row);
      for (int v : {p.r, p.g, p.b, p.a}) out.rgba.push_back(static_cast<unsigned char>(v));
    }
  return out;
}

std::string screenshotDirectory() {
  std::string dir = buildDirectory() + "/tests/screenshots";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

namespace {

// Reads a PAM image (RGB_ALPHA, as the probe writes it).
std::optional<Image> readPam(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Image image;
  std::string line;
  // getline also consumes the newline after ENDHDR, so the stream then stands at the first pixel
  // byte. Header keys other than the two sizes are ignored; four bytes per pixel are assumed.
  while (std::getline(in, line) && line != "ENDHDR") {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "WIDTH") fields >> image.width;
    if (key == "HEIGHT") fields >> image.height;
  }
  if (image.width <= 0 || image.height <= 0) return std::nullopt;
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  in.read(reinterpret_cast<char*>(image.rgba.data()), static_cast<std::streamsize>(image.rgba.size()));
  // A file with fewer pixel bytes than the header promises fails the read, so a partly written
  // image is never returned.
  if (!in) return std::nullopt;
  return image;
}

// Returns the probe's standard output, or nothing if it couldn't start, exited with a non-zero
// status or was killed. An empty text is still a success, so callers test for presence, not for
// content.
std::optional<std::string> runProbe(std::vector<std::string> args) {
  std::string probe = programsDirectory() + "/nelvo_x11_probe";
  std::vector<const char*> argv{probe.c_str()};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                    nullptr, &status, nullptr))
    return std::nullopt;
  std::string text = out ? out : "";
  g_free(out);
  if (!g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  return text;
}

}  // namespace

// The probe answers in two ways: numbers on standard output and pixels in a PAM file. `dir` must
// live until that file has been read, as its destructor deletes it.
std::optional<WindowFrame> captureWindow(const std::string& windowId) {
  TempDir dir;
  const std::string pam = dir.path() + "/window.pam";
  auto out = runProbe({"frame", windowId, pam});
  if (!out) return std::nullopt;
  WindowFrame frame;
  std::istringstream fields(*out);
  if (!(fields >> frame.x >> frame.y >> frame.width >> frame.height >> frame.depth >> frame.screenWidth >>
        frame.screenHeight >> frame.iconWidth >> frame.iconHeight))
    return std::nullopt;
  // The icon pixel is optional at the end of the output; without it iconMiddle stays all zero. It
  // is packed with alpha in the top byte: 0x80FF4000 becomes red 255, green 64, blue 0, alpha 128.
  unsigned long middle = 0;
  if (fields >> middle)
    frame.iconMiddle = {static_cast<int>((middle >> 16) & 0xFF), static_cast<int>((middle >> 8) & 0xFF),
                        static_cast<int>(middle & 0xFF), static_cast<int>((middle >> 24) & 0xFF)};
  auto pixels = readPam(pam);
  if (!pixels) return std::nullopt;
  frame.pixels = std::move(*pixels);
  return frame;
}

std::optional<Image> captureScreen() {
  TempDir dir;
  const std::string pam = dir.path() + "/screen.pam";
  if (!runProbe({"root", pam})) return std::nullopt;
  return readPam(pam);
}

// The order of the colours doesn't matter, since the lighter one is moved to the top of the
// fraction. White on black gives (1 + 0.05) / (0 + 0.05) = 21, equal colours give 1. Alpha is
// ignored.
double contrastRatio(Rgba a, Rgba b) {
  auto channel = [](int v) {
    double c = v / 255.0;
    // Undoes the sRGB curve: channel values up to 10 (10 / 255 = 0.0392) take the linear part, 11
    // and above the power.
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  auto luminance = [&](Rgba p) { return 0.2126 * channel(p.r) + 0.7152 * channel(p.g) + 0.0722 * channel(p.b); };
  double l1 = luminance(a), l2 = luminance(b);
  if (l1 < l2) std::swap(l1, l2);
  return (l1 + 0.05) / (l2 + 0.05);
}

// Returns when the probe has ended, not when the window is gone, and reports no failure; wait for
// the window or the process afterwards.
void requestClose(const std::string& windowId) {
  std::string probe = programsDirectory() + "/nelvo_x11_probe";
  const char* argv[] = {probe.c_str(), "close", windowId.c_str(), nullptr};
  g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr,
               nullptr, nullptr);
}

namespace {

// GDBus checks incoming calls against this description and rejects wrong argument types itself,
// which is why onMethod unpacks its string without a check.
const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

void onMethod(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    static_cast<FakeStatusNotifierWatcher*>(self)->handleRegister(sender, service);
  }
  // Both methods get an empty reply; a host registration is acknowledged and otherwise ignored.
  // This call also gives up the invocation, so it must happen exactly once per call.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Tells indicators that a host is present. The last line answers for the item list, with an empty
// array; tests read registrations through items() instead.
GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                        gpointer) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

const GDBusInterfaceVTable kVTable = {onMethod, onGetProperty, nullptr, {nullptr}};

// A call that keeps the main loop running while it waits, so an item served by
// this very process can answer.
GVariant* callAndWait(GDBusConnection* connection, const std::string& bus, const std::string& path,
                      const char* iface, const char* method, GVariant* args, const GVariantType* replyType) {
  struct Pending {
    bool done = false;
    GVariant* reply = nullptr;
  };
  // On the heap because the callback may come after this function has given up waiting. The call
  // itself times out after 5 seconds, well within the 30 second wait, and a failed call yields
  // null. The caller owns a non-null reply.
  auto* pending = new Pending();
  g_dbus_connection_call(
      connection, bus.c_str(), path.c_str(), iface, method, args, replyType, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        p->done = true;
      },
      pending);
  waitFor([&] { return pending->done; }, 30000);
  GVariant* reply = pending->reply;
  if (pending->done) delete pending;  // else the late callback still needs it
  return reply;
}

}  // namespace

// Opens a private connection instead of the shared one, so each watcher has its own bus name and
// can close it. On failure connection_ stays null and owned_ false; tests should check owned()
// first.
FakeStatusNotifierWatcher::FakeStatusNotifierWatcher() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return;
  }
  connection_ = g_dbus_connection_new_for_address_sync(
      address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!connection_) {
    g_clear_error(&error);
    return;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  // The object is exported before the name is requested, so a client that reacts to the name
  // appearing finds it in place.
  objectId_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", info->interfaces[0], &kVTable,
                                                this, nullptr, nullptr);
  g_dbus_node_info_unref(info);
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply) {
    guint32 code = 0;
    g_variant_get(reply, "(u)", &code);
    // Code 1 means this connection became the primary owner. If another watcher already holds the
    // name, the reply is a different code and owned_ stays false.
    owned_ = code == 1;
    g_variant_unref(reply);
  }
  g_clear_error(&error);
}

// Unregisters first, because the callbacks carry a pointer to this object. Closing the connection
// then makes the bus release the name.
FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
  if (!connection_) return;
  if (objectId_) g_dbus_connection_unregister_object(connection_, objectId_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

// From sender ":1.42", the service "/org/app/item" is stored as that sender with that path, while
// "org.app.item" is stored as the bus name with the default path. Repeated registrations are
// appended again.
void FakeStatusNotifierWatcher::handleRegister(const std::string& sender, const std::string& service) {
  // An item names either its object path (bus name = sender) or a bus name.
  if (!service.empty() && service[0] == '/') items_.push_back({sender, service});
  else items_.push_back({service, "/StatusNotifierItem"});
}

// An empty result can mean no answer, a value that is neither a string nor an object path, or a
// value that really is empty.
std::string FakeStatusNotifierWatcher::itemProperty(const Item& item, const std::string& name) {
  GVariant* reply = callAndWait(connection_, item.busName, item.objectPath, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()),
                                G_VARIANT_TYPE("(v)"));
  std::string value;
  if (reply) {
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH))
      value = g_variant_get_string(inner, nullptr);
    g_variant_unref(inner);
    g_variant_unref(reply);
  }
  return value;
}

std::vector<FakeStatusNotifierWatcher::MenuEntry> FakeStatusNotifierWatcher::menuOf(const Item& item) {
  std::vector<MenuEntry> entries;
  std::string menuPath = itemProperty(item, "Menu");
  if (menuPath.empty()) return entries;
  const gchar* none[] = {nullptr};
  // Asks from the root entry 0, with depth -1 for all levels and an empty name list for all
  // properties. The reply is a revision number and the root node: id, properties, children.
  GVariant* reply = callAndWait(connection_, item.busName, menuPath, "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii^as)", 0, -1, none), G_VARIANT_TYPE("(u(ia{sv}av))"));
  if (!reply) return entries;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  // Only the root's direct children become entries; each is wrapped in a variant that has to be
  // opened first. Submenus in the reply are skipped.
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry entry;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &entry.id, &props, nullptr);
    GVariantDict dict;
    g_variant_dict_init(&dict, props);
    const gchar* label = nullptr;
    // The label points into props, so it is copied into the entry before props is released below.
    if (g_variant_dict_lookup(&dict, "label", "&s", &label)) entry.label = label;
    // A gboolean, because the "b" format writes a gboolean, which is larger than a C++ bool. A
    // property missing from the reply leaves the entry's default: enabled, visible, no separator.
    gboolean flag = TRUE;
    if (g_variant_dict_lookup(&dict, "enabled", "b", &flag)) entry.enabled = flag;
    flag = TRUE;
    if (g_variant_dict_lookup(&dict, "visible", "b", &flag)) entry.visible = flag;
    const gchar* type = nullptr;
    if (g_variant_dict_lookup(&dict, "type", "&s", &type)) entry.separator = g_strcmp0(type, "separator") == 0;
    g_variant_dict_clear(&dict);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
    entries.push_back(entry);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

// Sends the event without waiting for an answer, so a test must wait for the effect of the click
// itself.
void FakeStatusNotifierWatcher::click(const Item& item, int id) {
  std::string menuPath = itemProperty(item, "Menu");
  g_dbus_connection_call(connection_, item.busName.c_str(), menuPath.c_str(), "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
}

}  // namespace nelvo::testing
