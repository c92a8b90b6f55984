#pragma once
#include <string>
#include <utility>
#include <vector>

namespace nelvo {

// Ordered header map: insertion order is the order sent; a later header of the
// same name (case-insensitive) replaces the earlier one in place.
class HeaderMap {
 public:
  void set(const std::string& name, const std::string& value);
  const std::string* find(const std::string& name) const;
  bool contains(const std::string& name) const { return find(name) != nullptr; }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  bool operator==(const HeaderMap& o) const { return entries_ == o.entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// The header sets of every REST call to the service.
class NelvoApiHeaders {
 public:
  static HeaderMap json(const HeaderMap& extra = {});
  static HeaderMap jsonWithBody(const HeaderMap& extra = {});
  static HeaderMap bearer(const std::string& token, bool withJsonBody = false);
  static HeaderMap bearerOnly(const std::string& token, bool withJsonBody);
};

}  // namespace nelvo
