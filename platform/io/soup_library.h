#pragma once
// libsoup, loaded with the first HTTP exchange or loopback server rather than
// with the program: it and what it links (Kerberos, SQLite, the public suffix
// list, brotli, HTTP/2) are a fifth of the libraries a start would load, and
// the first frame sends no request.
#include <libsoup/soup.h>

namespace nelvo::platform {

struct SoupCalls {
  decltype(&::soup_session_new_with_options) session_new_with_options = nullptr;
  decltype(&::soup_session_send_and_read_async) session_send_and_read_async = nullptr;
  decltype(&::soup_session_send_and_read_finish) session_send_and_read_finish = nullptr;
  decltype(&::soup_message_new_from_uri) message_new_from_uri = nullptr;
  decltype(&::soup_message_add_flags) message_add_flags = nullptr;
  decltype(&::soup_message_get_request_headers) message_get_request_headers = nullptr;
  decltype(&::soup_message_get_response_headers) message_get_response_headers = nullptr;
  decltype(&::soup_message_get_status) message_get_status = nullptr;
  decltype(&::soup_message_get_uri) message_get_uri = nullptr;
  decltype(&::soup_message_set_request_body_from_bytes) message_set_request_body_from_bytes = nullptr;
  decltype(&::soup_message_headers_append) message_headers_append = nullptr;
  decltype(&::soup_message_headers_replace) message_headers_replace = nullptr;
  decltype(&::soup_message_headers_get_one) message_headers_get_one = nullptr;
  decltype(&::soup_message_headers_iter_init) message_headers_iter_init = nullptr;
  decltype(&::soup_message_headers_iter_next) message_headers_iter_next = nullptr;
  decltype(&::soup_server_new) server_new = nullptr;
  decltype(&::soup_server_add_handler) server_add_handler = nullptr;
  decltype(&::soup_server_listen) server_listen = nullptr;
  decltype(&::soup_server_disconnect) server_disconnect = nullptr;
  decltype(&::soup_server_message_set_status) server_message_set_status = nullptr;
  decltype(&::soup_server_message_set_response) server_message_set_response = nullptr;
};

// The library's calls, loaded on the first call; null when the library (or
// one of these calls) is missing.
const SoupCalls* soupLibrary();

// Why soupLibrary() is null, for an error message.
inline constexpr const char* kSoupLibraryMissing = "libsoup-3.0.so.0 cannot be loaded";

}  // namespace nelvo::platform
