#pragma once
// Base of every native plugin the launcher registers. The application library
// reaches a plugin through the registry by its registrar name and uses it
// through the plugin's own interface.
namespace nelvo::platform {

class Plugin {
 public:
  virtual ~Plugin() = default;
};

}  // namespace nelvo::platform
