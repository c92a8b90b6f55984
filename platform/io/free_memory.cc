#include "platform/io/free_memory.h"

#include <elf.h>
#include <glib.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace nelvo::platform {

namespace {

// A second after the last ask: the screens that take a new list or replace a
// page free most of what they built in the rounds right after it. Real time,
// not the application clock: nothing observable waits for it.
constexpr guint kSettleMs = 1000;

guint& releaseSource() {
  static guint source = 0;
  return source;
}

gboolean releaseFreeMemoryNow(gpointer) {
  releaseSource() = 0;
  ::malloc_trim(0);
  return G_SOURCE_REMOVE;
}

// The address range of this library's relocation table (DT_RELA), whole
// pages only. Relocations of calls bound on first use (DT_JMPREL) are kept:
// the loader reads those again.
struct PageRange {
  std::uintptr_t start = 0, end = 0;
};

int findRelocationTable(dl_phdr_info* info, std::size_t, void* data) {
  auto* range = static_cast<PageRange*>(data);
  const auto self = reinterpret_cast<std::uintptr_t>(&findRelocationTable);
  bool holdsSelf = false;
  const ElfW(Dyn)* dynamic = nullptr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const std::uintptr_t from = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && self >= from && self < from + ph.p_memsz) holdsSelf = true;
    if (ph.p_type == PT_DYNAMIC) dynamic = reinterpret_cast<const ElfW(Dyn)*>(from);
  }
  if (!holdsSelf) return 0;
  if (!dynamic) return 1;
  std::uintptr_t table = 0, size = 0;
  for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_RELA) table = d->d_un.d_ptr;
    if (d->d_tag == DT_RELASZ) size = d->d_un.d_val;
  }
  if (table == 0 || size == 0) return 1;
  // The loader may have rewritten the entry as an address already.
  if (table < info->dlpi_addr) table += info->dlpi_addr;
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  range->start = (table + page - 1) / page * page;
  range->end = (table + size) / page * page;
  return 1;
}

gboolean releaseStartupMemoryNow(gpointer) {
  PageRange range;
  dl_iterate_phdr(findRelocationTable, &range);
  if (range.end > range.start)
    madvise(reinterpret_cast<void*>(range.start), range.end - range.start, MADV_DONTNEED);
  ::malloc_trim(0);
  return G_SOURCE_REMOVE;
}

}  // namespace

void releaseStartupMemorySoon() {
  g_timeout_add_full(G_PRIORITY_LOW, kSettleMs, releaseStartupMemoryNow, nullptr, nullptr);
}

void releaseFreeMemorySoon() {
  if (guint source = releaseSource()) g_source_remove(source);
  releaseSource() = g_timeout_add_full(G_PRIORITY_LOW, kSettleMs, releaseFreeMemoryNow, nullptr, nullptr);
}

}  // namespace nelvo::platform
