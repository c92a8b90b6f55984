#pragma once
// What the view runs: the application library and its entry-point arguments.
#include <memory>
#include <string>
#include <vector>

namespace nelvo::platform {

class NelvoProject {
 public:
  // The application library beside the executable: <exeDir>/lib/libnelvoapp.so.
  static std::shared_ptr<NelvoProject> create();
  static std::shared_ptr<NelvoProject> createForLibrary(std::string libraryPath);

  const std::string& libraryPath() const { return libraryPath_; }
  void setEntryPointArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
  const std::vector<std::string>& entryPointArguments() const { return arguments_; }

  // Directory of the running executable (from /proc/self/exe); empty when unknown.
  static std::string executableDirectory();
  // The program's own icon theme folder: share/icons beside the folder of the
  // executable (<prefix>/share/icons of an install, build/share/icons of the
  // build tree); empty when the executable's folder is unknown.
  static std::string iconThemeDirectory();

 private:
  explicit NelvoProject(std::string libraryPath) : libraryPath_(std::move(libraryPath)) {}
  std::string libraryPath_;
  std::vector<std::string> arguments_;
};

}  // namespace nelvo::platform
