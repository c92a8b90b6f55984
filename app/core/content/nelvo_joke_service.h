#pragma once
// Fetches a joke for the main screen's speech bubble from the service and
// falls back to a built-in one whenever the service does not answer with a
// usable joke. It never fails its caller.
#include <cstddef>
#include <optional>
#include <string>

#include "core/http/nelvo_api.h"
#include "platform/async/task.h"

namespace nelvo {

class NelvoJokeService {
 public:
  static constexpr platform::Millis kTimeout{8000};
  // An answer body larger than this is not read.
  static constexpr std::size_t kMaxBodyBytes = 64 * 1024;

  static NelvoJokeService& instance();
  NelvoJokeService();

  // The service's joke (normalised and made current), else a built-in one.
  platform::Task<std::string> nextJoke();
  // GET <API base>/jokes/random: the joke's text, or none.
  platform::Task<std::optional<std::string>> _fetchFromBackend();
  // Every run of white space as one blank, trimmed.
  static std::string _normalize(const std::string& text);
  // The joke text of an answer, or none when the answer is not a usable joke.
  static std::optional<std::string> jokeOf(const ApiResponse& answer);

  // How many requests were started (one per nextJoke).
  int requestCount() const { return requests_; }

 private:
  NelvoApi api_;
  int requests_ = 0;
};

}  // namespace nelvo
