/*
 * Answers gnome-keyring's prompts over D-Bus from a test's script, with no window. The constructor
 * checks gcr, connects to the session bus, exports the prompter object and then claims two bus
 * names. Calls arrive in onMethod, which returns each call and then reports back to the caller's
 * callback object through ready. One Exchange carries the key agreement from BeginPrompting
 * through PerformPrompt to StopPrompting. GDBus delivers the calls through the main context that
 * was the constructing thread's default, so that loop must run for prompts to be answered.
 */
#include "tests/fakes/scripted_keyring_prompter.h"

#include <dlfcn.h>

namespace nelvo::test {
namespace {

constexpr const char* kPrompterPath = "/org/gnome/keyring/Prompter";
constexpr const char* kCallbackInterface = "org.gnome.keyring.internal.Prompter.Callback";
// GDBus checks incoming arguments against these signatures before onMethod runs, so the
// g_variant_get formats there must change together with this XML.
constexpr const char* kPrompterXml =
    "<node><interface name='org.gnome.keyring.internal.Prompter'>"
    "<method name='BeginPrompting'><arg type='o' name='callback' direction='in'/></method>"
    "<method name='PerformPrompt'><arg type='o' name='callback' direction='in'/>"
    "<arg type='s' name='type' direction='in'/><arg type='a{sv}' name='properties' direction='in'/>"
    "<arg type='s' name='exchange' direction='in'/></method>"
    "<method name='StopPrompting'><arg type='o' name='callback' direction='in'/></method>"
    "</interface></node>";

// gcr's secret exchange (the prompter protocol's key agreement and
// encryption), from the library gnome-keyring itself depends on.
struct Gcr {
  void* handle = nullptr;
  GObject* (*create)(const gchar*) = nullptr;
  gchar* (*begin)(GObject*) = nullptr;
  gboolean (*receive)(GObject*, const gchar*) = nullptr;
  gchar* (*send)(GObject*, const gchar*, gssize) = nullptr;
};

// Loads the library on the first call and remembers the outcome, failure included. The library is
// not closed again, so the function pointers stay valid for the rest of the process.
const Gcr* gcr() {
  static const Gcr loaded = [] {
    Gcr g;
    g.handle = ::dlopen("libgcr-base-3.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!g.handle) return g;
    g.create = reinterpret_cast<GObject* (*)(const gchar*)>(::dlsym(g.handle, "gcr_secret_exchange_new"));
    g.begin = reinterpret_cast<gchar* (*)(GObject*)>(::dlsym(g.handle, "gcr_secret_exchange_begin"));
    g.receive = reinterpret_cast<gboolean (*)(GObject*, const gchar*)>(::dlsym(g.handle, "gcr_secret_exchange_receive"));
    g.send = reinterpret_cast<gchar* (*)(GObject*, const gchar*, gssize)>(::dlsym(g.handle, "gcr_secret_exchange_send"));
    // One missing symbol counts as a missing library, so callers test the returned pointer and not
    // each function.
    if (!g.create || !g.begin || !g.receive || !g.send) g.handle = nullptr;
    return g;
  }();
  return loaded.handle ? &loaded : nullptr;
}

// Blocks for up to 10 seconds on the bus daemon's answer. On success the problem text is left
// untouched.
bool ownName(GDBusConnection* bus, const char* name, std::string* problem) {
  GError* error = nullptr;
  // DBUS_NAME_FLAG_DO_NOT_QUEUE: owned now, or not at all.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) {
    *problem = std::string("cannot own ") + name + ": " + (error ? error->message : "?");
    if (error) g_error_free(error);
    return false;
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // In the D-Bus specification 1 means the caller became the primary owner; every other reply
  // counts as failure here.
  if (result != 1) *problem = std::string(name) + " is owned by another program";
  return result == 1;
}

}  // namespace

// The key agreement of one prompt. The received flag records that the peer's half has arrived,
// which decides what ready sends. The destructor drops the reference, so deleting the struct is
// enough.
struct ScriptedKeyringPrompter::Exchange {
  GObject* exchange = nullptr;
  bool received = false;
  ~Exchange() {
    if (exchange) g_object_unref(exchange);
  }
};

ScriptedKeyringPrompter::ScriptedKeyringPrompter() {
  // Checked before the object is exported, because the handlers use gcr() without testing it for
  // null.
  if (!gcr()) {
    problem_ = "libgcr-base-3.so.1 (gcr's secret exchange) is not available";
    return;
  }
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_) {
    problem_ = std::string("no session bus: ") + (error ? error->message : "?");
    if (error) g_error_free(error);
    return;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPrompterXml, nullptr);
  // The empty property slots are enough because the interface declares no properties.
  static const GDBusInterfaceVTable vtable = {&ScriptedKeyringPrompter::onMethod, nullptr, nullptr, {}};
  registration_ =
      g_dbus_connection_register_object(bus_, kPrompterPath, node->interfaces[0], &vtable, this, nullptr, &error);
  // The registration holds its own reference to the interface description, so the parsed tree can
  // go now.
  g_dbus_node_info_unref(node);
  if (!registration_) {
    problem_ = std::string("cannot export the prompter: ") + (error ? error->message : "?");
    if (error) g_error_free(error);
    return;
  }
  // The names are claimed after the object is exported, so a caller that finds a name also finds
  // the object. If the first claim fails the second is not tried, and the problem names the first.
  ready_ = ownName(bus_, "org.gnome.keyring.SystemPrompter", &problem_) &&
           ownName(bus_, "org.gnome.keyring.PrivatePrompter", &problem_);
}

ScriptedKeyringPrompter::~ScriptedKeyringPrompter() {
  delete exchange_;
  if (bus_ && registration_) g_dbus_connection_unregister_object(bus_, registration_);
  if (bus_) {
    // The names are released explicitly because g_bus_get_sync hands out a connection shared
    // within the process. Dropping this reference may leave it open, and the names would stay
    // owned.
    for (const char* name : {"org.gnome.keyring.SystemPrompter", "org.gnome.keyring.PrivatePrompter"}) {
      GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", name),
                                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
    }
    g_object_unref(bus_);
  }
}

// Sends PromptReady with the text that fits the stage of the exchange. Before the peer's half has
// arrived that is our opening key text; afterwards it is the encrypted secret, or an exchange text
// without a secret when none is given.
void ScriptedKeyringPrompter::ready(const std::string& caller, const std::string& callback, const char* reply,
                                    const std::optional<std::string>& secret) {
  if (!exchange_) return;
  const Gcr* g = gcr();
  gchar* sent = exchange_->received ? g->send(exchange_->exchange, secret ? secret->c_str() : nullptr, -1)
                                    : g->begin(exchange_->exchange);
  GVariant* args = g_variant_new("(s@a{sv}s)", reply, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                                 sent ? sent : "");
  g_free(sent);
  // Sent without waiting for a reply, so the handler does not block on a caller that is itself
  // waiting. The call takes over the floating arguments.
  g_dbus_connection_call(bus_, caller.c_str(), callback.c_str(), kCallbackInterface, "PromptReady", args, nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

void ScriptedKeyringPrompter::onMethod(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                       const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                                       gpointer data) {
  auto* self = static_cast<ScriptedKeyringPrompter*>(data);
  const std::string name = method;
  const std::string caller = sender ? sender : "";
  if (name == "BeginPrompting") {
    const gchar* callback = nullptr;
    g_variant_get(params, "(&o)", &callback);
    // Copied because the borrowed string belongs to the invocation's parameters, which may be
    // freed once the invocation is answered.
    std::string path = callback;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("()"));
    // A new prompt starts with a fresh exchange whose received flag is false, so the ready call
    // below sends the opening key text.
    delete self->exchange_;
    self->exchange_ = new Exchange();
    self->exchange_->exchange = gcr()->create(nullptr);
    ++self->open_;
    self->ready(caller, path, "", std::nullopt);
  } else if (name == "PerformPrompt") {
    const gchar* callback = nullptr;
    const gchar* type = nullptr;
    const gchar* received = nullptr;
    GVariantIter* properties = nullptr;
    g_variant_get(params, "(&o&sa{sv}&s)", &callback, &type, &properties, &received);
    std::string path = callback;
    std::string kind = type;
    std::string exchange = received;
    // The prompt's properties are not read, but the iterator was allocated by g_variant_get and
    // must be freed.
    g_variant_iter_free(properties);
    if (!self->exchange_ || !gcr()->receive(self->exchange_->exchange, exchange.c_str())) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                 "no prompt begun, or an invalid secret exchange");
      return;
    }
    // Must be set before ready is called, or ready would begin the exchange again instead of
    // sending the answer.
    self->exchange_->received = true;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("()"));
    ++self->prompts_;
    // An empty password still accepts: "" answers "yes" with an empty secret, while no value
    // answers "no".
    const bool accept = self->password_.has_value();
    if (kind == "password") {
      self->ready(caller, path, accept ? "yes" : "no", self->password_);
    } else {
      self->ready(caller, path, accept ? "yes" : "no", std::nullopt);
    }
  } else if (name == "StopPrompting") {
    const gchar* callback = nullptr;
    g_variant_get(params, "(&o)", &callback);
    std::string path = callback;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("()"));
    delete self->exchange_;
    self->exchange_ = nullptr;
    // A stop without a matching begin leaves the count at zero.
    if (self->open_ > 0) --self->open_;
    g_dbus_connection_call(self->bus_, caller.c_str(), path.c_str(), kCallbackInterface, "PromptDone",
                           g_variant_new("()"), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr,
                           nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

}  // namespace nelvo::test
