#pragma once
// A service type as a value: what the registry and the lifecycle manager key
// their maps by, printing as the plain type name ("UnifiedVpnService").
#include <string>
#include <typeindex>
#include <typeinfo>

namespace nelvo {

std::string demangledTypeName(const std::type_info& info);

struct ServiceType {
  std::type_index index;
  std::string name;

  template <typename T>
  static ServiceType of() {
    return ServiceType{std::type_index(typeid(T)), demangledTypeName(typeid(T))};
  }
  bool operator==(const ServiceType& o) const { return index == o.index; }
  bool operator<(const ServiceType& o) const { return index < o.index; }
};

}  // namespace nelvo
