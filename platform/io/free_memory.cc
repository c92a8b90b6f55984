#include "platform/io/free_memory.h"

#include <elf.h>
#include <glib.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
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

// Every object loaded so far: the program's own library and what it links
// (gtkmm's table alone is about 1.5 MB, libcrypto's 0.4 MB). The loader read
// each table once, when it loaded the object.
int findRelocationTables(dl_phdr_info* info, std::size_t, void* data) {
  auto* ranges = static_cast<std::vector<PageRange>*>(data);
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

void dropRelocationTables() {
  std::vector<PageRange> ranges;
  dl_iterate_phdr(findRelocationTables, &ranges);
  for (const PageRange& range : ranges)
    madvise(reinterpret_cast<void*>(range.start), range.end - range.start, MADV_DONTNEED);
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
