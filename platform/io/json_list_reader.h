#pragma once
// Reading a JSON document whose long lists are not held as a document.
//
// A list of thousands of objects read into a document costs a tree node and a
// text per member before any of it is used, and the whole tree stays until
// the last element has been read. JsonListReader hands each element of the
// chosen lists over as soon as it has been read instead, and object elements
// come flat, in storage the next element reuses.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nelvo::platform {

// The members of one JSON object, in the order read. Keys and texts keep
// their storage for the next object read into it, so objects of one shape
// allocate for the first only. Nested objects and lists are documents.
class FlatJsonObject {
 public:
  // The member's value; null when it is missing. A key read twice gives its
  // last value, as a document does.
  const nlohmann::json& operator[](std::string_view key) const;
  std::size_t size() const { return size_; }

  // Starts the next object, keeping the storage.
  void clear() { size_ = 0; }
  // The value of a new member `key`, null until set.
  nlohmann::json& add(std::string_view key);
  // Sets `value` to `text`, in the text it already holds when it holds one.
  static void setText(nlohmann::json& value, const std::string& text);

  nlohmann::json toJson() const;

 private:
  struct Member {
    std::string key;
    nlohmann::json value;
  };
  std::vector<Member> members_;
  std::size_t size_ = 0;
};

class JsonListReader {
 public:
  using Path = std::vector<std::string>;

  // Each may be left empty: what it would receive is then dropped.
  struct Handlers {
    // An object element, valid during the call.
    std::function<void(const FlatJsonObject&)> onObject;
    // Any other element.
    std::function<void(const nlohmann::json&)> onOther;
    // A list at one of the paths starts.
    std::function<void()> onList;
    // A key on one of the paths was read: its value replaces whatever an
    // earlier one under the same key held, elements handed over included.
    std::function<void()> onReplaced;
  };

  // Parses `text` into a document, except for the elements of the lists found
  // at `listPaths` (keys of objects from the root object down): those lists
  // stay in the document, empty, and their elements go to `handlers` in
  // order. Throws nlohmann::json::parse_error as nlohmann::json::parse does;
  // elements before the error have been handed over by then.
  static nlohmann::json parse(std::string_view text, const std::vector<Path>& listPaths, const Handlers& handlers);
};

}  // namespace nelvo::platform
