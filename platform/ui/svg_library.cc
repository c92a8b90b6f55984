/*
 * Forwards four drawing calls to librsvg, which is opened by the first of them. Each call fetches
 * one shared table of function pointers and answers null or false when there is no table.
 */
#include "platform/ui/svg_library.h"

#include "platform/io/system_library.h"

namespace nelvo::platform::rsvg {

namespace {

// Each signature must match the librsvg function bound to it, as a lookup by name carries no type.
struct SvgLibraryCalls {
  RsvgHandle* (*newFromFile)(const char*, GError**) = nullptr;
  RsvgHandle* (*newFromData)(const guint8*, gsize, GError**) = nullptr;
  gboolean (*intrinsicSizeInPixels)(RsvgHandle*, gdouble*, gdouble*) = nullptr;
  gboolean (*renderDocument)(RsvgHandle*, cairo_t*, const RsvgRectangle*, GError**) = nullptr;
};

// Loaded once, on first use; the library stays for the life of the process.
const SvgLibraryCalls* loadedSvgLibrary() {
  // The static is set once, even with several threads calling; a null result is kept too, so a
  // failed load is not tried again.
  static const SvgLibraryCalls* calls = system_library::load<SvgLibraryCalls>(
      "librsvg-2.so.2", "Vector pictures cannot be drawn", [](void* library, SvgLibraryCalls& c) {
        using system_library::bind;
        // Stops at the first symbol not found and returns false.
        return bind(library, "rsvg_handle_new_from_file", c.newFromFile) &&
               bind(library, "rsvg_handle_new_from_data", c.newFromData) &&
               bind(library, "rsvg_handle_get_intrinsic_size_in_pixels", c.intrinsicSizeInPixels) &&
               bind(library, "rsvg_handle_render_document", c.renderDocument);
      });
  return calls;
}

}  // namespace

RsvgHandle* newFromFile(const char* path, GError** error) {
  const SvgLibraryCalls* c = loadedSvgLibrary();
  // Without the library `error` stays unset, so callers must test the handle before reading it.
  return c ? c->newFromFile(path, error) : nullptr;
}

RsvgHandle* newFromData(const guint8* data, gsize size, GError** error) {
  const SvgLibraryCalls* c = loadedSvgLibrary();
  return c ? c->newFromData(data, size, error) : nullptr;
}

bool intrinsicSizeInPixels(RsvgHandle* handle, double* width, double* height) {
  const SvgLibraryCalls* c = loadedSvgLibrary();
  // The null check lets a failed newFromFile() result be passed straight in; the sizes are then
  // left unwritten.
  return c && handle && c->intrinsicSizeInPixels(handle, width, height);
}

bool renderDocument(RsvgHandle* handle, cairo_t* cr, const RsvgRectangle* viewport, GError** error) {
  const SvgLibraryCalls* c = loadedSvgLibrary();
  return c && handle && c->renderDocument(handle, cr, viewport, error);
}

}  // namespace nelvo::platform::rsvg
