/*
 * Keeps one counted copy of each distinct text and text list, so equal values share a block.
 * Acquiring looks the key up in a pool per block type and either raises the count or inserts a new
 * block; retain and release adjust the count, and the last release removes and frees the block.
 * Empty values bypass the pools and share one static block per type that is never counted.
 */
#include "core/models/shared_text.h"

#include <mutex>
#include <unordered_set>
#include <utility>

namespace nelvo::shared_text_detail {

namespace {

std::string_view keyOf(const Block* block) noexcept { return block->text; }
std::string_view keyOf(const ListBlock* block) noexcept { return block->key; }

template <typename B>
struct BlockHash {
  using is_transparent = void;
  // Keys and block pointers must hash alike, so that a look-up by text finds a stored pointer
  // without building a block first. A block's key must therefore not change while it is in the
  // pool.
  std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>()(key); }
  std::size_t operator()(const B* block) const noexcept { return (*this)(keyOf(block)); }
};

template <typename B>
struct BlockEqual {
  using is_transparent = void;
  static std::string_view view(std::string_view key) noexcept { return key; }
  static std::string_view view(const B* block) noexcept { return keyOf(block); }
  template <typename X, typename Y>
  bool operator()(const X& x, const Y& y) const noexcept {
    return view(x) == view(y);
  }
};

template <typename B>
struct Pool {
  std::mutex mutex;
  std::unordered_set<B*, BlockHash<B>, BlockEqual<B>> blocks;

  // The held copy for `key`, its count raised, or the one `make` builds.
  template <typename Make>
  B* acquire(std::string_view key, Make&& make) {
    // Held over both look-up and insertion, so that two threads asking for the same new text
    // cannot each add a block.
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = blocks.find(key); it != blocks.end()) {
      (*it)->refs.fetch_add(1, std::memory_order_relaxed);
      return *it;
    }
    // The new block is returned without raising its count, so its initial count has to stand for
    // the caller's reference.
    B* block = make();
    blocks.insert(block);
    return block;
  }

  void release(B* block) noexcept {
    // Drops that leave others holding the copy need no lock; the last one
    // takes it, so that a look-up cannot hand out a copy being freed.
    std::uint32_t refs = block->refs.load(std::memory_order_relaxed);
    while (refs > 1)
      if (block->refs.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel, std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(mutex);
    // Another thread may have acquired the block while this one waited for the lock. If the count
    // went from 1 to 2 meanwhile, this drop leaves 1 and the block stays.
    if (block->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Erasing hashes the block's key, so it must come before the delete.
    blocks.erase(block);
    delete block;
  }
};

// The length before each item keeps different lists apart: {"ab", "c"} gives "2:ab1:c" and {"a",
// "bc"} gives "1:a2:bc", where plain joining would give "abc" for both.
std::string listKey(const std::vector<std::string>& items) {
  std::string key;
  for (const auto& item : items) {
    key += std::to_string(item.size());
    key += ':';
    key += item;
  }
  return key;
}

}  // namespace

template <typename B>
B* empty() noexcept {
  static B block;
  return &block;
}

template <typename B>
Pool<B>& poolOf() {
  // Never destroyed: rows held by objects of static lifetime may let go of
  // their texts after every other static has gone.
  static auto* const instance = new Pool<B>;
  return *instance;
}

template <typename B>
void retain(B* block) noexcept {
  if (block == empty<B>()) return;
  // No lock is taken, so the caller must already hold a reference that keeps the block alive.
  block->refs.fetch_add(1, std::memory_order_relaxed);
}

template <typename B>
void release(B* block) noexcept {
  if (block == empty<B>()) return;
  poolOf<B>().release(block);
}

// The template bodies are visible only here, so the instances other sources link against are made
// explicitly.
template Block* empty<Block>() noexcept;
template ListBlock* empty<ListBlock>() noexcept;
template void retain<Block>(Block*) noexcept;
template void retain<ListBlock>(ListBlock*) noexcept;
template void release<Block>(Block*) noexcept;
template void release<ListBlock>(ListBlock*) noexcept;

Block* acquire(std::string_view text) {
  if (text.empty()) return empty<Block>();
  return poolOf<Block>().acquire(text, [&] { return new Block{std::string(text)}; });
}

ListBlock* acquireList(std::vector<std::string> items) {
  if (items.empty()) return empty<ListBlock>();
  std::string key = listKey(items);
  // The key is moved away only when a block is built, which acquire does after its look-up; the
  // pool then hashes the block's own key.
  return poolOf<ListBlock>().acquire(key, [&] { return new ListBlock{std::move(items), std::move(key)}; });
}

}  // namespace nelvo::shared_text_detail
