/*
 * Derives the program's paths from where its executable lies. For /opt/x/bin/app the library is
 * /opt/x/bin/lib/libnelvoapp.so and the icons are in /opt/x/share/icons.
 */
#include "platform/embedder/nelvo_project.h"

#include <unistd.h>

#include <climits>

namespace nelvo::platform {

std::string NelvoProject::executableDirectory() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the string is built from the returned length.
  std::string path(buffer, static_cast<size_t>(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NelvoProject::iconThemeDirectory() {
  std::string dir = executableDirectory();
  auto slash = dir.rfind('/');
  if (dir.empty() || slash == std::string::npos) return {};
  return dir.substr(0, slash) + "/share/icons";
}

std::shared_ptr<NelvoProject> NelvoProject::create() {
  return createForLibrary(executableDirectory() + "/lib/libnelvoapp.so");
}

std::shared_ptr<NelvoProject> NelvoProject::createForLibrary(std::string libraryPath) {
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<NelvoProject>(new NelvoProject(std::move(libraryPath)));
}

}  // namespace nelvo::platform
