// Programs written into a temporary tree, and an environment variable or
// working directory changed for one scope: the openvpn program search tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/fakes/temp_dir.h"

namespace nelvo::test {

namespace fs = std::filesystem;

// Writes an executable file (a shell script by default) below `dir`.
inline std::string writeProgram(const TempDir& dir, const std::string& rel, const std::string& content = "#!/bin/sh\n") {
  fs::path p = fs::path(dir.path()) / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p) << content;
  ::chmod(p.c_str(), 0755);
  return p.string();
}

// Restores the environment variable and the working directory a test changes.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

}  // namespace nelvo::test
