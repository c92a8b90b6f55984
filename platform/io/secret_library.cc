/*
 * Fills one table of libsecret function pointers at run time, so callers reach the keyring through
 * the table instead of linking to the library. The loader gets the library name, a message prefix
 * and a lambda that pairs symbol names with table fields; the outcome is kept for the life of the
 * process.
 */
#include "platform/io/secret_library.h"

#include "platform/io/system_library.h"

namespace nelvo::platform {

const SecretCalls* secretLibrary() {
  // The static is initialised once, even with concurrent first callers. A null result is kept as
  // well, so a failed load is not tried again until the program restarts.
  static const SecretCalls* calls = system_library::load<SecretCalls>(
      "libsecret-1.so.0", "The keyring cannot be used", [](void* library, SecretCalls& c) {
        using system_library::bind;
        // The && chain stops at the first bind that returns false: if secret_service_get, the
        // eighth, fails, seven fields are set and the remaining eleven are not tried. A field
        // added to SecretCalls needs its own line here, or it stays null although the lambda
        // returns true.
        return bind(library, "secret_password_lookup_sync", c.password_lookup_sync) &&
               bind(library, "secret_password_store_sync", c.password_store_sync) &&
               bind(library, "secret_password_clear_sync", c.password_clear_sync) &&
               bind(library, "secret_password_free", c.password_free) &&
               bind(library, "secret_password_store", c.password_store) &&
               bind(library, "secret_password_store_finish", c.password_store_finish) &&
               bind(library, "secret_attributes_build", c.attributes_build) &&
               bind(library, "secret_service_get", c.service_get) &&
               bind(library, "secret_service_get_finish", c.service_get_finish) &&
               bind(library, "secret_service_search_for_dbus_paths", c.service_search_for_dbus_paths) &&
               bind(library, "secret_service_search_for_dbus_paths_finish", c.service_search_for_dbus_paths_finish) &&
               bind(library, "secret_service_get_secret_for_dbus_path", c.service_get_secret_for_dbus_path) &&
               bind(library, "secret_service_get_secret_for_dbus_path_finish", c.service_get_secret_for_dbus_path_finish) &&
               bind(library, "secret_service_read_alias_dbus_path", c.service_read_alias_dbus_path) &&
               bind(library, "secret_service_read_alias_dbus_path_finish", c.service_read_alias_dbus_path_finish) &&
               bind(library, "secret_service_unlock_dbus_paths", c.service_unlock_dbus_paths) &&
               bind(library, "secret_service_unlock_dbus_paths_finish", c.service_unlock_dbus_paths_finish) &&
               bind(library, "secret_value_get_text", c.value_get_text) &&
               bind(library, "secret_value_unref", c.value_unref);
      });
  return calls;
}

}  // namespace nelvo::platform
