#pragma once
// Process environment: variables, the running executable, version constants.
#include <optional>
#include <string>

namespace nelvo::platform {

// Reverse-domain identifier of the application. The launcher registers it as
// the GApplication id and it names the per-user data and configuration dirs.
inline constexpr const char* kApplicationId = "com.nelvovpn.desktop";
// Version of the running application, without the build number.
inline constexpr const char* kAppVersion = "1.0.0";
// Build number; empty when the build has none.
inline constexpr const char* kAppBuildNumber = "1";

// Value of the environment variable `name`; absent when unset. An empty
// value is returned as an empty string (callers decide what empty means).
std::optional<std::string> env(const std::string& name);

// Absolute path of the running executable (from /proc/self/exe); empty when unknown.
std::string executablePath();
// Directory that holds the running executable; empty when unknown.
std::string executableDir();

}  // namespace nelvo::platform
