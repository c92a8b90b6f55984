#pragma once
// TEMPORARY stand-in for CatalogFeedbackApiService's session memory of failed
// servers, which does not exist yet: it marks no server. Callers take the
// question as a predicate, so the real service replaces this in one place.
#include <string>

namespace nelvo::placeholders {

class PlaceholderCatalogFeedbackApiService {
 public:
  static bool isSessionFailed(const std::string&) { return false; }
};

}  // namespace nelvo::placeholders
