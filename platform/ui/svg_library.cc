#include "platform/ui/svg_library.h"

#include <dlfcn.h>

namespace nelvo::platform::rsvg {

namespace {

struct SvgLibraryCalls {
  RsvgHandle* (*newFromFile)(const char*, GError**) = nullptr;
  RsvgHandle* (*newFromData)(const guint8*, gsize, GError**) = nullptr;
  gboolean (*intrinsicSizeInPixels)(RsvgHandle*, gdouble*, gdouble*) = nullptr;
  gboolean (*renderDocument)(RsvgHandle*, cairo_t*, const RsvgRectangle*, GError**) = nullptr;
  bool complete() const { return newFromFile && newFromData && intrinsicSizeInPixels && renderDocument; }
};

template <typename Fn>
void bindSvgCall(void* library, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(dlsym(library, name));
}

// Loaded once, on first use; the library stays for the life of the process.
const SvgLibraryCalls* loadedSvgLibrary() {
  static const SvgLibraryCalls* calls = [] () -> const SvgLibraryCalls* {
    void* library = dlopen("librsvg-2.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      g_warning("Vector pictures cannot be drawn: %s", dlerror());
      return nullptr;
    }
    auto* c = new SvgLibraryCalls();
    bindSvgCall(library, "rsvg_handle_new_from_file", c->newFromFile);
    bindSvgCall(library, "rsvg_handle_new_from_data", c->newFromData);
    bindSvgCall(library, "rsvg_handle_get_intrinsic_size_in_pixels", c->intrinsicSizeInPixels);
    bindSvgCall(library, "rsvg_handle_render_document", c->renderDocument);
    if (c->complete()) return c;
    g_warning("Vector pictures cannot be drawn: librsvg-2.so.2 lacks a call this program uses");
    delete c;
    return nullptr;
  }();
  return calls;
}

}  // namespace

RsvgHandle* newFromFile(const char* path, GError** error) {
  const SvgLibraryCalls* c = loadedSvgLibrary();
  return c ? c->newFromFile(path, error) : nullptr;
}

RsvgHandle* newFromData(const guint8* data, gsize size, GError** error) {
  const SvgLibraryCalls* c = loadedSvgLibrary();
  return c ? c->newFromData(data, size, error) : nullptr;
}

bool intrinsicSizeInPixels(RsvgHandle* handle, double* width, double* height) {
  const SvgLibraryCalls* c = loadedSvgLibrary();
  return c && handle && c->intrinsicSizeInPixels(handle, width, height);
}

bool renderDocument(RsvgHandle* handle, cairo_t* cr, const RsvgRectangle* viewport, GError** error) {
  const SvgLibraryCalls* c = loadedSvgLibrary();
  return c && handle && c->renderDocument(handle, cr, viewport, error);
}

}  // namespace nelvo::platform::rsvg
