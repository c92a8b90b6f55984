/*
 * Gives out counted handles to texts and lists that live once in shared blocks. Building a
 * SharedText or SharedTextList from plain values looks the content up through acquire or
 * acquireList; after that, copies just raise the block's count and moves just hand over the
 * pointer. SharedHold carries that counting for both, with a shared empty block standing for
 * nothing held, while OptionalText counts the same text blocks itself and uses a null pointer for
 * absence. Reading goes straight to the block, so its content must stay unchanged while shared.
 */
#pragma once
// Texts that many catalogue rows repeat (a country, a city, a protocol, a
// status colour...) held once: a row keeps a pointer to one shared, immutable
// copy. Equal texts always share the same copy, so comparing two of them is a
// pointer comparison. They read as `const std::string&` wherever a text is
// expected.
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nelvo {

namespace shared_text_detail {

struct Block {
  std::string text;
  // Starts at one for the hold that the creator hands out, so a new block needs no extra retain.
  std::atomic<std::uint32_t> refs{1};
};

// Two lists are the same when their items match in order. Putting the length before each item
// keeps {"ab", "c"} and {"a", "bc"} apart, although both join to "abc".
struct ListBlock {
  std::vector<std::string> items;
  // The items, each after its length, as the look-up key.
  std::string key;
  std::atomic<std::uint32_t> refs{1};
};

// The one copy of `text` / of the list `items`, its count raised by one.
Block* acquire(std::string_view text);
ListBlock* acquireList(std::vector<std::string> items);
// The empty text and the empty list: never released.
template <typename B>
B* empty() noexcept;
template <typename B>
void retain(B* block) noexcept;
template <typename B>
void release(B* block) noexcept;

}  // namespace shared_text_detail

// A counted hold on one shared block, never null: copies share the block,
// and a hold moved from is left on the empty one.
template <typename B>
class SharedHold {
 public:
  SharedHold(const SharedHold& other) noexcept : block_(other.block_) { shared_text_detail::retain(block_); }
  // The count stays as it is because the hold changes owner. The other side gets the empty block,
  // so its destructor has something valid to release.
  SharedHold(SharedHold&& other) noexcept : block_(other.block_) { other.block_ = shared_text_detail::empty<B>(); }
  ~SharedHold() { shared_text_detail::release(block_); }

  // Retaining before releasing matters when both sides hold the same block. With a count of 1,
  // assigning a hold to itself goes 1, 2, 1; the other order would reach 0 and give the block up
  // while it is still needed.
  SharedHold& operator=(const SharedHold& other) noexcept {
    shared_text_detail::retain(other.block_);
    shared_text_detail::release(block_);
    block_ = other.block_;
    return *this;
  }
  SharedHold& operator=(SharedHold&& other) noexcept {
    // Without this test a hold moved onto itself would release its block and end up on the empty
    // one, losing its content.
    if (this != &other) {
      shared_text_detail::release(block_);
      block_ = other.block_;
      other.block_ = shared_text_detail::empty<B>();
    }
    return *this;
  }

 protected:
  SharedHold() noexcept : block_(shared_text_detail::empty<B>()) {}
  // Takes over a count that acquire or acquireList has already raised. Retaining here again would
  // leave the block counted once too often, so it could not reach zero.
  explicit SharedHold(B* retained) noexcept : block_(retained) {}
  B* block_;
};

class SharedText : public SharedHold<shared_text_detail::Block> {
 public:
  SharedText() noexcept = default;
  SharedText(std::string_view text) : SharedHold(shared_text_detail::acquire(text)) {}
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
  SharedText(const char* text) : SharedText(std::string_view(text)) {}

  // The new hold is built before the old block is released, so `text` may be a view into this
  // object's own string.
  SharedText& operator=(std::string_view text) { return *this = SharedText(text); }
  SharedText& operator=(const std::string& text) { return *this = SharedText(text); }
  SharedText& operator=(const char* text) { return *this = SharedText(text); }

  // The reference lives as long as some hold keeps the block. Copy the string if this object may
  // be reassigned or destroyed while the reference is in use.
  const std::string& str() const noexcept { return block_->text; }
  operator const std::string&() const noexcept { return block_->text; }
  operator std::string_view() const noexcept { return block_->text; }

  bool empty() const noexcept { return block_->text.empty(); }
  std::size_t size() const noexcept { return block_->text.size(); }
  std::size_t length() const noexcept { return block_->text.size(); }
  const char* c_str() const noexcept { return block_->text.c_str(); }
  const char* data() const noexcept { return block_->text.data(); }
  std::string::const_iterator begin() const noexcept { return block_->text.begin(); }
  std::string::const_iterator end() const noexcept { return block_->text.end(); }
  char operator[](std::size_t i) const noexcept { return block_->text[i]; }
  void clear() noexcept { *this = SharedText(); }

  // Correct as long as acquire gives equal texts one block; a Block made some other way would
  // compare unequal despite the same characters.
  friend bool operator==(const SharedText& a, const SharedText& b) noexcept { return a.block_ == b.block_; }
  friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a.str() == b; }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) noexcept { return a.str() == b; }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
    return a.str() <=> b.str();
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const std::string& b) noexcept { return a.str() <=> b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& t) { return out << t.str(); }

 private:
  friend class OptionalText;
};

// Joining gives a plain std::string. The result is looked up and shared once it is stored in a
// SharedText again.
inline std::string operator+(const SharedText& a, std::string_view b) {
  std::string out = a.str();
  out.append(b);
  return out;
}
inline std::string operator+(std::string a, const SharedText& b) {
  a.append(b.str());
  return a;
}
inline std::string operator+(const char* a, const SharedText& b) { return std::string(a) + b.str(); }

// A text that may be absent, the size of one pointer.
class OptionalText {
 public:
  // A null block means absent, which differs from holding the empty text: OptionalText("") has a
  // value, OptionalText() has none.
  OptionalText() noexcept = default;
  OptionalText(std::nullopt_t) noexcept {}
  OptionalText(std::string_view text) : block_(shared_text_detail::acquire(text)) {}
  OptionalText(const std::string& text) : OptionalText(std::string_view(text)) {}
  OptionalText(const char* text) : OptionalText(std::string_view(text)) {}
  OptionalText(const SharedText& text) noexcept : block_(text.block_) { shared_text_detail::retain(block_); }
  OptionalText(const std::optional<std::string>& text)
      : block_(text ? shared_text_detail::acquire(*text) : nullptr) {}
  OptionalText(const OptionalText& other) noexcept : block_(other.block_) {
    if (block_) shared_text_detail::retain(block_);
  }
  OptionalText(OptionalText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  ~OptionalText() {
    if (block_) shared_text_detail::release(block_);
  }

  OptionalText& operator=(const OptionalText& other) noexcept {
    if (other.block_) shared_text_detail::retain(other.block_);
    if (block_) shared_text_detail::release(block_);
    block_ = other.block_;
    return *this;
  }
  OptionalText& operator=(OptionalText&& other) noexcept {
    if (this != &other) {
      if (block_) shared_text_detail::release(block_);
      block_ = other.block_;
      other.block_ = nullptr;
    }
    return *this;
  }
  OptionalText& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  OptionalText& operator=(std::string_view text) { return *this = OptionalText(text); }
  OptionalText& operator=(const std::string& text) { return *this = OptionalText(text); }
  OptionalText& operator=(const char* text) { return *this = OptionalText(text); }
  OptionalText& operator=(const std::optional<std::string>& text) { return *this = OptionalText(text); }

  bool has_value() const noexcept { return block_ != nullptr; }
  explicit operator bool() const noexcept { return block_ != nullptr; }
  // Needs a value: neither this nor operator-> tests for null, whereas value() throws
  // std::bad_optional_access.
  const std::string& operator*() const noexcept { return block_->text; }
  const std::string* operator->() const noexcept { return &block_->text; }
  const std::string& value() const {
    if (!block_) throw std::bad_optional_access();
    return block_->text;
  }
  std::string value_or(std::string_view fallback) const {
    return block_ ? block_->text : std::string(fallback);
  }
  void reset() noexcept {
    if (block_) shared_text_detail::release(block_);
    block_ = nullptr;
  }
  std::optional<std::string> toOptional() const {
    return block_ ? std::optional<std::string>(block_->text) : std::nullopt;
  }
  operator std::optional<std::string>() const { return toOptional(); }

  // Two absent texts share the null pointer and so are equal; absent and empty are not.
  friend bool operator==(const OptionalText& a, const OptionalText& b) noexcept { return a.block_ == b.block_; }
  friend bool operator==(const OptionalText& a, std::nullopt_t) noexcept { return !a.block_; }
  friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) noexcept {
    return a.block_ ? (b && a.block_->text == *b) : !b;
  }
  // Absent equals no text, not even an empty one, so comparing with "" does not test for absence.
  friend bool operator==(const OptionalText& a, const std::string& b) noexcept {
    return a.block_ && a.block_->text == b;
  }
  friend bool operator==(const OptionalText& a, std::string_view b) noexcept {
    return a.block_ && a.block_->text == b;
  }
  friend bool operator==(const OptionalText& a, const char* b) noexcept { return a.block_ && a.block_->text == b; }

 private:
  shared_text_detail::Block* block_ = nullptr;
};

// A list of texts (a row's features) held once for every row with the same list.
class SharedTextList : public SharedHold<shared_text_detail::ListBlock> {
 public:
  using value_type = std::string;
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;

  SharedTextList() noexcept = default;
  SharedTextList(std::vector<std::string> items) : SharedHold(shared_text_detail::acquireList(std::move(items))) {}
  SharedTextList(std::initializer_list<std::string> items) : SharedTextList(std::vector<std::string>(items)) {}

  const std::vector<std::string>& items() const noexcept { return block_->items; }
  operator const std::vector<std::string>&() const noexcept { return block_->items; }
  bool empty() const noexcept { return block_->items.empty(); }
  std::size_t size() const noexcept { return block_->items.size(); }
  const_iterator begin() const noexcept { return block_->items.begin(); }
  const_iterator end() const noexcept { return block_->items.end(); }
  const std::string& operator[](std::size_t i) const noexcept { return block_->items[i]; }

  friend bool operator==(const SharedTextList& a, const SharedTextList& b) noexcept { return a.block_ == b.block_; }
  friend bool operator==(const SharedTextList& a, const std::vector<std::string>& b) noexcept {
    return a.block_->items == b;
  }
};

// These overloads are templates so that both json and ordered_json accept the shared types; the
// library finds them through the namespace of the argument.
template <typename BasicJson>
void to_json(BasicJson& j, const SharedTextList& list) {
  j = list.items();
}
template <typename BasicJson>
void to_json(BasicJson& j, const SharedText& text) {
  j = text.str();
}
// Writes null for absence and "" for a held empty text, so a reader can tell them apart.
template <typename BasicJson>
void to_json(BasicJson& j, const OptionalText& text) {
  if (text)
    j = *text;
  else
    j = nullptr;
}

}  // namespace nelvo

// Hashes the characters, giving the same value as std::hash of the equal std::string. It agrees
// with operator==, since holds on one block have one text.
template <>
struct std::hash<nelvo::SharedText> {
  std::size_t operator()(const nelvo::SharedText& t) const noexcept { return std::hash<std::string>()(t.str()); }
};
