// ICU's C++ interface, in a library of its own that the program opens on the
// first locale name or case change it needs (platform/io/unicode_text.cc).
// Linked into the program, ICU's common library and its data would be loaded
// and relocated on every start, before a first frame that uses none of them.
// The calls take and fill the program's own string types: the program and
// this library are built together, by one compiler, against one C++ library.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <string>

#define NELVO_UNICODE_CALL extern "C" __attribute__((visibility("default")))

namespace {

icu::UnicodeString fromUtf8(const char* text, std::size_t size) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text, static_cast<int32_t>(size)));
}

}  // namespace

NELVO_UNICODE_CALL void nelvo_unicode_canonical_locale(const char* locale, std::string* name, std::string* language) {
  const icu::Locale canonical = icu::Locale::createCanonical(locale);
  *name = canonical.getName();
  const char* code = canonical.getLanguage();
  *language = code ? code : "";
}

NELVO_UNICODE_CALL void nelvo_unicode_change_case(const char* text, std::size_t size, const char* locale, int upper,
                                                  std::string* out) {
  icu::UnicodeString u = fromUtf8(text, size);
  const icu::Locale rules(locale);
  if (upper)
    u.toUpper(rules);
  else
    u.toLower(rules);
  out->clear();
  u.toUTF8String(*out);
}

NELVO_UNICODE_CALL void nelvo_unicode_to_utf16(const char* text, std::size_t size, std::u16string* out) {
  const icu::UnicodeString u = fromUtf8(text, size);
  out->assign(u.getBuffer(), static_cast<std::size_t>(u.length()));
}

NELVO_UNICODE_CALL void nelvo_unicode_to_utf8(const char16_t* text, std::size_t size, std::string* out) {
  const icu::UnicodeString u(text, static_cast<int32_t>(size));
  out->clear();
  u.toUTF8String(*out);
}
