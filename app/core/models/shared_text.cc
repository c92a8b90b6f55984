#include "core/models/shared_text.h"

#include <mutex>
#include <unordered_set>

namespace nelvo::shared_text_detail {

namespace {

struct BlockHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>()(text); }
  std::size_t operator()(const Block* block) const noexcept { return (*this)(std::string_view(block->text)); }
};

struct BlockEqual {
  using is_transparent = void;
  static std::string_view view(std::string_view text) noexcept { return text; }
  static std::string_view view(const Block* block) noexcept { return block->text; }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const noexcept {
    return view(a) == view(b);
  }
};

struct Pool {
  std::mutex mutex;
  std::unordered_set<Block*, BlockHash, BlockEqual> blocks;
};

// Never destroyed: rows held by objects of static lifetime may let go of
// their texts after every other static has gone.
Pool& pool() {
  static Pool* const instance = new Pool;
  return *instance;
}

}  // namespace

Block* empty() noexcept {
  static Block block;
  return &block;
}

Block* acquire(std::string_view text) {
  if (text.empty()) return empty();
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (auto it = p.blocks.find(text); it != p.blocks.end()) {
    (*it)->refs.fetch_add(1, std::memory_order_relaxed);
    return *it;
  }
  auto* block = new Block{std::string(text)};
  p.blocks.insert(block);
  return block;
}

void retain(Block* block) noexcept {
  if (block == empty()) return;
  block->refs.fetch_add(1, std::memory_order_relaxed);
}

void release(Block* block) noexcept {
  if (block == empty()) return;
  // Drops that leave others holding the text need no lock; the last one
  // takes it, so that a look-up cannot hand out a text being freed.
  std::uint32_t refs = block->refs.load(std::memory_order_relaxed);
  while (refs > 1)
    if (block->refs.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel, std::memory_order_relaxed))
      return;
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (block->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  p.blocks.erase(block);
  delete block;
}

}  // namespace nelvo::shared_text_detail
