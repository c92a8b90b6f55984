/*
 * Asks the backend for a joke, checks and tidies the answer, and makes it the catalogue's current
 * joke. An error, a timeout, an unusable answer or a blank text leads to a built-in pick instead,
 * so the caller gets a joke either way.
 */
#include "core/content/nelvo_joke_service.h"

#include <glib.h>

#include "core/content/nelvo_joke_catalog.h"
#include "core/utils/text_utils.h"
#include "platform/async/delay.h"

namespace nelvo {

// Allocated once and not deleted, so its destructor does not run at process exit.
NelvoJokeService& NelvoJokeService::instance() {
  static NelvoJokeService* service = new NelvoJokeService();
  return *service;
}

// Its own client for its whole life, with the build's API base at each call.
NelvoJokeService::NelvoJokeService() : api_(std::nullopt, std::make_shared<platform::HttpClient>()) {}

// A blank is only noted when white space is met and written before the next visible character,
// which drops it at both ends: "  a \n b " becomes "a b". The ASCII test leaves the bytes of
// multi-byte UTF-8 characters alone.
std::string NelvoJokeService::_normalize(const std::string& text) {
  std::string out;
  bool blank = false;
  for (unsigned char c : text) {
    if (g_ascii_isspace(c)) {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::optional<std::string> NelvoJokeService::jokeOf(const ApiResponse& answer) {
  if (!answer.answered || answer.status() != 200) return std::nullopt;
  if (answer.http.body.size() > kMaxBodyBytes) return std::nullopt;
  if (!answer.isObject() || !answer.successFlag()) return std::nullopt;
  const auto& data = answer.data();
  if (!data.is_object()) return std::nullopt;
  auto joke = data.find("joke");
  if (joke == data.end() || !joke->is_object()) return std::nullopt;
  auto body = joke->find("body");
  if (body == joke->end() || !body->is_string()) return std::nullopt;
  return body->get<std::string>();
}

platform::Task<std::optional<std::string>> NelvoJokeService::_fetchFromBackend() {
  ApiCall call("GET", "/jokes/random");
  call.timeout = kTimeout;
  call.headers = ApiHeaderSet::standard;
  // Counted before sending, so failed and timed-out requests count too.
  ++requests_;
  // The limit runs on the process clock, so a stalled answer ends after 8 s
  // of that clock whatever the transport does.
  std::optional<std::string> joke;
  try {
    platform::Task<ApiResponse> request = api_.send(std::move(call));
    platform::Task<ApiResponse> limited = platform::withTimeout(std::move(request), kTimeout);
    ApiResponse answer = co_await std::move(limited);
    joke = jokeOf(answer);
  } catch (...) {
    joke.reset();
  }
  co_return joke;
}

platform::Task<std::string> NelvoJokeService::nextJoke() {
  std::optional<std::string> fetched;
  try {
    fetched = co_await _fetchFromBackend();
  } catch (...) {
    fetched.reset();
  }
  if (fetched) {
    std::string text = _normalize(*fetched);
    // A joke made only of white space is empty by now and must not become current.
    if (!text.empty()) {
      NelvoJokeCatalog::remember(text);
      co_return text;
    }
  }
  co_return NelvoJokeCatalog::pickNew();
}

}  // namespace nelvo
