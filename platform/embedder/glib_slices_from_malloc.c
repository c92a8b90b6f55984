/* GLib 2.74 (Debian 12's) hands out its small blocks (every GObject and
 * widget instance, hash table, list link and closure) from a slice allocator
 * of its own, which keeps the blocks of freed objects in caches per size for
 * 15 seconds and gives them back only when later blocks of the same size come
 * by. A page that closes, or a screen that builds its rows again, left
 * megabytes there that the C allocator's release of free memory
 * (releaseFreeMemorySoon) cannot reach: about 3 MB from the settings page on
 * and 1 MB at the first screen. GLib 2.76 dropped that allocator for plain
 * malloc; this makes 2.74 do the same.
 *
 * The setting is taken once, when GLib hands out its first block, which is
 * in GLib's own constructor at load time: main() is too late. The loader
 * runs an executable's pre-initialisation functions after every library is
 * mapped and bound but before any library's constructor, so this file is
 * linked into each program that runs the platform code (the launcher, and
 * the benchmarks, which measure the program's code as it runs). A shared
 * library cannot carry it: the loader runs that list for the program only.
 * The environment is left alone (a variable set there would be reset before
 * GLib reads it), so child processes start as they did; G_SLICE set by the
 * user still adds its debugging options. */
#include <glib.h>

static void nelvo_glib_slices_from_malloc(int argc, char** argv, char** envp) {
  (void)argc;
  (void)argv;
  (void)envp;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  g_slice_set_config(G_SLICE_CONFIG_ALWAYS_MALLOC, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

__attribute__((section(".preinit_array"), used)) static void (*const nelvo_glib_slices_from_malloc_entry)(
    int, char**, char**) = nelvo_glib_slices_from_malloc;
