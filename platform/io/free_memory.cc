#include "platform/io/free_memory.h"

#include <elf.h>
#include <glib.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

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

// The address range of a loaded object's relocation table (DT_RELA), whole
// pages only. Relocations of calls bound on first use (DT_JMPREL) are kept:
// the loader reads those again.
struct PageRange {
  std::uintptr_t start = 0, end = 0;
};

// What the loader had listed when tables were last handed back.
struct LoadedObjects {
  std::vector<PageRange> ranges;
  unsigned long long unloads = 0;
};

// Every object loaded so far: the program's own library and what it links
// (gtkmm's table alone is about 1.5 MB, libcrypto's 0.4 MB). The loader read
// each table once, when it loaded the object.
int findRelocationTables(dl_phdr_info* info, std::size_t, void* data) {
  auto* loaded = static_cast<LoadedObjects*>(data);
  loaded->unloads = info->dlpi_subs;
  auto* ranges = &loaded->ranges;
  // The kernel's own object is not a file mapping.
  if (info->dlpi_name && std::strstr(info->dlpi_name, "linux-vdso")) return 0;
  const ElfW(Dyn)* dynamic = nullptr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_DYNAMIC) dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + ph.p_vaddr);
  }
  if (!dynamic) return 0;
  std::uintptr_t table = 0, size = 0;
  for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_RELA) table = d->d_un.d_ptr;
    if (d->d_tag == DT_RELASZ) size = d->d_un.d_val;
    // An object whose code the loader rewrote in place keeps all its pages.
    if (d->d_tag == DT_TEXTREL || (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL))) return 0;
  }
  if (table == 0 || size == 0) return 0;
  // The loader may have rewritten the entry as an address already.
  if (table < info->dlpi_addr) table += info->dlpi_addr;
  // Only a table inside a segment nobody writes: its pages are clean copies of the file.
  bool readOnly = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const std::uintptr_t from = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && !(ph.p_flags & PF_W) && table >= from && table + size <= from + ph.p_filesz)
      readOnly = true;
  }
  if (!readOnly) return 0;
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  PageRange range{(table + page - 1) / page * page, (table + size) / page * page};
  if (range.end > range.start) ranges->push_back(range);
  return 0;
}

// The tables still to hand back, a few per round: every madvise makes the
// kernel flush the address space's page mappings on each processor that
// runs one of its threads, and the whole list in one round took 20 ms on a
// busy machine, a frame's time and more. Each table is handed back once:
// nobody reads it again, so a library opened later costs only its own.
// Used on the main loop's thread only.
constexpr gint64 kDropSliceUs = 2000;

struct TableDrops {
  std::vector<PageRange> pending;
  std::set<std::pair<std::uintptr_t, std::uintptr_t>> listed;
  // The loader's count of closed objects when the tables were listed: an
  // object closed since may have left its addresses to another mapping.
  unsigned long long unloads = 0;
};

TableDrops& tableDrops() {
  static TableDrops drops;
  return drops;
}

int readUnloads(dl_phdr_info* info, std::size_t, void* data) {
  *static_cast<unsigned long long*>(data) = info->dlpi_subs;
  return 1;
}

gboolean dropPendingTables(gpointer);

// Lists the tables not handed back yet and hands back the first of them.
void dropRelocationTables() {
  TableDrops& drops = tableDrops();
  LoadedObjects loaded;
  dl_iterate_phdr(findRelocationTables, &loaded);
  if (loaded.unloads != drops.unloads) {
    drops.listed.clear();
    drops.pending.clear();
    drops.unloads = loaded.unloads;
  }
  const bool running = !drops.pending.empty();
  for (const PageRange& range : loaded.ranges)
    if (drops.listed.emplace(range.start, range.end).second) drops.pending.push_back(range);
  if (!running && !drops.pending.empty() && dropPendingTables(nullptr) == G_SOURCE_CONTINUE)
    g_idle_add_full(G_PRIORITY_LOW, dropPendingTables, nullptr, nullptr);
}

gboolean dropPendingTables(gpointer) {
  TableDrops& drops = tableDrops();
  unsigned long long unloads = 0;
  dl_iterate_phdr(readUnloads, &unloads);
  if (unloads != drops.unloads) {
    // Listed again from what is loaded now.
    drops.pending.clear();
    dropRelocationTables();
    return G_SOURCE_REMOVE;
  }
  const gint64 start = g_get_monotonic_time();
  while (!drops.pending.empty()) {
    const PageRange range = drops.pending.back();
    drops.pending.pop_back();
    madvise(reinterpret_cast<void*>(range.start), range.end - range.start, MADV_DONTNEED);
    if (g_get_monotonic_time() - start >= kDropSliceUs) break;
  }
  return drops.pending.empty() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

gboolean releaseStartupMemoryNow(gpointer) {
  dropRelocationTables();
  ::malloc_trim(0);
  return G_SOURCE_REMOVE;
}

gboolean releaseLoaderTablesNow(gpointer) {
  dropRelocationTables();
  return G_SOURCE_REMOVE;
}

}  // namespace

void releaseStartupMemorySoon() {
  g_timeout_add_full(G_PRIORITY_LOW, kSettleMs, releaseStartupMemoryNow, nullptr, nullptr);
}

void releaseLoaderTablesSoon() {
  g_timeout_add_full(G_PRIORITY_LOW, kSettleMs, releaseLoaderTablesNow, nullptr, nullptr);
}

void releaseFreeMemorySoon() {
  if (guint source = releaseSource()) g_source_remove(source);
  releaseSource() = g_timeout_add_full(G_PRIORITY_LOW, kSettleMs, releaseFreeMemoryNow, nullptr, nullptr);
}

}  // namespace nelvo::platform
