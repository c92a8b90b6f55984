/*
 * Turns parser events into a document while handing the elements of chosen lists to callbacks. The
 * paths first become a tree of numbered nodes; the event handler then keeps a stack of open
 * containers, whose top decides where the next value goes. A key event sets the slot and tree node
 * that the value after it uses, so the two must come in that order. Object elements gather in one
 * reused flat object, others in one reused value.
 */
#include "platform/io/json_list_reader.h"

#include <utility>

namespace nelvo::platform {

using json = nlohmann::json;

// Searches from the back, so after a=1, a=2 the lookup gives 2. Members at or beyond size_ are
// leftovers of a larger earlier object and must not be seen.
const json& FlatJsonObject::operator[](std::string_view key) const {
  static const json kNull;
  for (std::size_t i = size_; i-- > 0;)
    if (members_[i].key == key) return members_[i].value;
  return kNull;
}

// The reference holds until a later add grows the vector. A reused slot may come back as an
// emptied text rather than null, so set the value before reading it.
json& FlatJsonObject::add(std::string_view key) {
  if (size_ == members_.size()) members_.emplace_back();
  Member& m = members_[size_++];
  m.key.assign(key);
  // A text stays a text so the next one can take its storage.
  if (m.value.is_string())
    m.value.get_ref<std::string&>().clear();
  else
    m.value = nullptr;
  return m.value;
}

void FlatJsonObject::setText(json& value, const std::string& text) {
  if (value.is_string())
    value.get_ref<std::string&>().assign(text);
  else
    value = text;
}

// Later duplicates overwrite earlier ones, which agrees with operator[].
json FlatJsonObject::toJson() const {
  json out = json::object();
  for (std::size_t i = 0; i < size_; ++i) out[members_[i].key] = members_[i].value;
  return out;
}

namespace {

// The paths as a tree of keys; node 0 is the root object.
struct PathTree {
  struct Node {
    std::vector<std::pair<std::string, int>> children;
    bool list = false;
  };
  std::vector<Node> nodes{Node{}};

  // Paths with a common start share nodes: data/items and data/users give 0 root, 1 data, 2 items,
  // 3 users, with 2 and 3 marked as lists.
  explicit PathTree(const std::vector<JsonListReader::Path>& paths) {
    for (const auto& path : paths) {
      int at = 0;
      for (const auto& key : path) {
        int next = child(at, key);
        if (next < 0) {
          next = static_cast<int>(nodes.size());
          // Links are indices because emplace_back may move the nodes.
          nodes[static_cast<std::size_t>(at)].children.emplace_back(key, next);
          nodes.emplace_back();
        }
        at = next;
      }
      // An empty path marks nothing, so a root array is never handed over element by element.
      if (at > 0) nodes[static_cast<std::size_t>(at)].list = true;
    }
  }

  // Accepts -1, the mark for being off the paths, so callers need not test for it.
  int child(int node, std::string_view key) const {
    if (node < 0) return -1;
    for (const auto& [name, index] : nodes[static_cast<std::size_t>(node)].children)
      if (name == key) return index;
    return -1;
  }
};

class ListSax {
 public:
  ListSax(const PathTree& tree, const JsonListReader::Handlers& handlers, json& root)
      : tree_(tree), handlers_(handlers), root_(root) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool value) { return scalar(value); }
  bool number_integer(json::number_integer_t value) { return scalar(value); }
  bool number_unsigned(json::number_unsigned_t value) { return scalar(value); }
  bool number_float(json::number_float_t value, const json::string_t& /*raw*/) { return scalar(value); }
  bool binary(json::binary_t& value) { return scalar(json::binary(std::move(value))); }

  bool string(json::string_t& value) {
    if (!frames_.empty() && frames_.back().kind == Kind::entry) {
      FlatJsonObject::setText(*slot_, value);
      return true;
    }
    return scalar(value);
  }

  bool start_object(std::size_t /*size*/) {
    if (!frames_.empty() && frames_.back().kind == Kind::list) {
      entry_.clear();
      frames_.push_back({Kind::entry, nullptr, -1});
      return true;
    }
    // A path runs through object keys only; an object inside an ordinary array or a list element
    // gets -1.
    const int node = frames_.empty() ? 0 : (frames_.back().kind == Kind::object ? pendingNode_ : -1);
    json& value = place();
    value = json::object();
    frames_.push_back({Kind::object, &value, node});
    return true;
  }

  bool key(json::string_t& key) {
    Frame& frame = frames_.back();
    if (frame.kind == Kind::entry) {
      slot_ = &entry_.add(key);
      return true;
    }
    slot_ = &(*frame.value)[key];
    *slot_ = nullptr;
    pendingNode_ = tree_.child(frame.node, key);
    if (pendingNode_ >= 0 && handlers_.onReplaced) handlers_.onReplaced();
    return true;
  }

  bool end_object() { return close(); }

  bool start_array(std::size_t /*size*/) {
    if (!frames_.empty() && frames_.back().kind == Kind::list) {
      element_ = json::array();
      frames_.push_back({Kind::array, &element_, -1});
      return true;
    }
    const int node = !frames_.empty() && frames_.back().kind == Kind::object ? pendingNode_ : -1;
    json& value = place();
    value = json::array();
    const bool list = node >= 0 && tree_.nodes[static_cast<std::size_t>(node)].list;
    // Elements of a list bypass place(), which is why its array in the document stays empty.
    frames_.push_back({list ? Kind::list : Kind::array, &value, -1});
    if (list && handlers_.onList) handlers_.onList();
    return true;
  }

  bool end_array() { return close(); }

  template <class Exception>
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& error) {
    // The template keeps the concrete exception type, so the throw does not slice it.
    throw error;
  }

 private:
  enum class Kind { object, array, list, entry };
  struct Frame {
    Kind kind;
    json* value;  // the document's container; none for a list's object element
    int node;     // where an object lies in the path tree, or -1
  };

  // Where the next value goes: the root, the slot of the key just read, or
  // the end of an array.
  json& place() {
    if (frames_.empty()) return root_;
    Frame& frame = frames_.back();
    if (frame.kind == Kind::array) return frame.value->emplace_back();
    return *slot_;
  }

  template <typename Value>
  bool scalar(Value&& value) {
    if (!frames_.empty() && frames_.back().kind == Kind::list) {
      element_ = std::forward<Value>(value);
      if (handlers_.onOther) handlers_.onOther(element_);
      return true;
    }
    place() = std::forward<Value>(value);
    return true;
  }

  // After the pop, back() is the parent. An array directly under a list is a finished element; one
  // nested deeper has another kind of parent and is not reported.
  bool close() {
    const Kind kind = frames_.back().kind;
    frames_.pop_back();
    if (kind == Kind::entry) {
      if (handlers_.onObject) handlers_.onObject(entry_);
    } else if (!frames_.empty() && frames_.back().kind == Kind::list) {
      if (handlers_.onOther) handlers_.onOther(element_);
      element_ = nullptr;
    }
    return true;
  }

  const PathTree& tree_;
  const JsonListReader::Handlers& handlers_;
  json& root_;
  std::vector<Frame> frames_;
  // Target for the value after the latest key; not to be used again until the next key sets it.
  json* slot_ = nullptr;
  int pendingNode_ = -1;
  FlatJsonObject entry_;
  json element_;
};

}  // namespace

json JsonListReader::parse(std::string_view text, const std::vector<Path>& listPaths, const Handlers& handlers) {
  PathTree tree(listPaths);
  json root;
  ListSax sax(tree, handlers, root);
  // The result needs no check: the handlers return true and errors leave as exceptions.
  json::sax_parse(text, &sax);
  return root;
}

}  // namespace nelvo::platform
