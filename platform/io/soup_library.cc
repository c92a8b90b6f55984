/*
 * Gathers the libsoup functions for both the HTTP client and the server into one table of
 * pointers, looked up by name at run time. The types come from the libsoup header at compile time;
 * just the addresses wait for the first call, whose outcome later callers share.
 */
#include "platform/io/soup_library.h"

#include "platform/io/system_library.h"

namespace nelvo::platform {

const SoupCalls* soupLibrary() {
  // Initialisation of a local static runs once and makes concurrent first callers wait for it.
  // Null is remembered too, so installing the library while the program runs changes nothing until
  // a restart.
  static const SoupCalls* calls = system_library::load<SoupCalls>(
      "libsoup-3.0.so.0", "HTTP requests cannot be sent", [](void* library, SoupCalls& c) {
        using system_library::bind;
        // Client and server calls succeed or fail together: if soup_server_new, the sixteenth,
        // cannot be bound, the lambda returns false with fifteen fields set, and plain requests
        // are unavailable too. Each string must match its field by hand, as the name is looked up
        // only at run time.
        return bind(library, "soup_session_new_with_options", c.session_new_with_options) &&
               bind(library, "soup_session_send_and_read_async", c.session_send_and_read_async) &&
               bind(library, "soup_session_send_and_read_finish", c.session_send_and_read_finish) &&
               bind(library, "soup_message_new_from_uri", c.message_new_from_uri) &&
               bind(library, "soup_message_add_flags", c.message_add_flags) &&
               bind(library, "soup_message_get_request_headers", c.message_get_request_headers) &&
               bind(library, "soup_message_get_response_headers", c.message_get_response_headers) &&
               bind(library, "soup_message_get_status", c.message_get_status) &&
               bind(library, "soup_message_get_uri", c.message_get_uri) &&
               bind(library, "soup_message_set_request_body_from_bytes", c.message_set_request_body_from_bytes) &&
               bind(library, "soup_message_headers_append", c.message_headers_append) &&
               bind(library, "soup_message_headers_replace", c.message_headers_replace) &&
               bind(library, "soup_message_headers_get_one", c.message_headers_get_one) &&
               bind(library, "soup_message_headers_iter_init", c.message_headers_iter_init) &&
               bind(library, "soup_message_headers_iter_next", c.message_headers_iter_next) &&
               bind(library, "soup_server_new", c.server_new) &&
               bind(library, "soup_server_add_handler", c.server_add_handler) &&
               bind(library, "soup_server_listen", c.server_listen) &&
               bind(library, "soup_server_disconnect", c.server_disconnect) &&
               bind(library, "soup_server_message_set_status", c.server_message_set_status) &&
               bind(library, "soup_server_message_set_response", c.server_message_set_response);
      });
  return calls;
}

}  // namespace nelvo::platform
