/*
 * Demangles a type's name and keeps what follows the last "::", so nelvo::Foo becomes "Foo"; if
 * demangling fails, the raw name is used.
 */
#include "core/services/foundation/service_type.h"

#include <cxxabi.h>

#include <cstdlib>

namespace nelvo {

std::string demangledTypeName(const std::type_info& info) {
  int status = 0;
  char* raw = abi::__cxa_demangle(info.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && raw) ? raw : info.name();
  std::free(raw);
  auto pos = name.rfind("::");
  return pos == std::string::npos ? name : name.substr(pos + 2);
}

}  // namespace nelvo
