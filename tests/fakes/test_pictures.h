#pragma once
// Pictures for tests that serve or decode one: PNG bytes made in memory.
#include <gdkmm/pixbuf.h>

#include <cstdint>
#include <string>

namespace nelvo::test {

// The PNG encoding of a bitmap.
std::string pngOf(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf);

// A w x h PNG of one colour (0xRRGGBBAA).
std::string solidPng(int width, int height, std::uint32_t rgba);

}  // namespace nelvo::test
