/*
 * Turns a name into a file stem by replacing each byte outside the permitted set, then adds a hash
 * of the original name whenever the result can't stand as it is.
 */
#include "core/utils/safe_file_name.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace nelvo {

namespace {

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

bool isSafeNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

std::string safeFileStem(const std::string& name) {
  std::string mapped;
  mapped.reserve(name.size());
  for (char c : name) mapped += isSafeNameChar(c) ? c : '_';
  // "a/b" maps to "a_b", which differs from the name and so gets a hash; an empty name becomes the
  // 16 hash digits alone.
  const bool plain = !mapped.empty() && mapped == name && mapped.size() <= 64 && mapped != "." && mapped != "..";
  if (plain) return mapped;
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(name)));
  // 64 characters at most: up to 47 of the mapped name, "-" and 16 hex digits.
  std::string stem = mapped.substr(0, 47);
  if (!stem.empty()) stem += '-';
  stem += hash;
  return stem;
}

}  // namespace nelvo
