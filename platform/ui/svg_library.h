#pragma once
// The vector-drawing library (librsvg), loaded on the first drawing that
// needs it rather than with the program: it and its XML parser take as long
// to load as the rest of the application library, and the first screens draw
// no vector picture. The calls mirror librsvg's; without the library a file
// reads as no picture (null handle, false), as an unreadable file does.
#include <cairo.h>
#include <librsvg/rsvg.h>

namespace nelvo::platform::rsvg {

RsvgHandle* newFromFile(const char* path, GError** error);
RsvgHandle* newFromData(const guint8* data, gsize size, GError** error);
bool intrinsicSizeInPixels(RsvgHandle* handle, double* width, double* height);
bool renderDocument(RsvgHandle* handle, cairo_t* cr, const RsvgRectangle* viewport, GError** error);

}  // namespace nelvo::platform::rsvg
