/*
 * Works out each directory from the environment on every call, unless an override root is set.
 * That root sits in one static shared by the UserDirs methods, which test it before they build a
 * path, either with under or from the XDG variables and HOME. Paths that go through made have
 * their directory created before they are returned.
 */
#include "platform/io/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/io/environment.h"
#include "platform/io/file_util.h"

namespace nelvo::platform {

namespace {

std::optional<std::string>& overrideRootRef() {
  static std::optional<std::string> root;
  return root;
}

std::string absoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  // An empty result stands for unset, empty and relative values alike, so callers need only one
  // test. "/data//" comes back as "/data", while a lone "/" is kept.
  if (!v || v[0] != '/') return {};
  std::string s(v);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string realTemp() {
  std::string t = absoluteEnv("TMPDIR");
  return t.empty() ? "/tmp" : t;
}

std::string realHome() {
  std::string h = absoluteEnv("HOME");
  if (!h.empty()) return h;
  // getpwuid returns a record in static storage; the returned string is a copy of its path.
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
  return realTemp();
}

std::string xdgBase(const char* var, const char* homeRelative) {
  std::string v = absoluteEnv(var);
  if (!v.empty()) return v;
  return realHome() + "/" + homeRelative;
}

// Dereferences the override without a check, so callers must have found it set.
std::string under(const char* sub) { return *overrideRootRef() + "/" + sub; }

// A failed creation is not reported: the path comes back anyway, and the caller meets the error on
// use.
std::string made(std::string path, mode_t mode) {
  (void)ensureDir(path, mode);
  return path;
}

// The documents directory from ~/.config/user-dirs.dirs (XDG_DOCUMENTS_DIR),
// read fresh on each call so that tests changing HOME see their own.
std::string realDocuments() {
  const std::string home = realHome();
  auto text = readFile(xdgBase("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
  if (text) {
    size_t pos = 0;
    while (pos < text->size()) {
      size_t end = text->find('\n', pos);
      if (end == std::string::npos) end = text->size();
      std::string line = text->substr(pos, end - pos);
      pos = end + 1;
      const std::string key = "XDG_DOCUMENTS_DIR=\"";
      // The prefix test comes first, so back() is not called on an empty line.
      if (line.rfind(key, 0) != 0 || line.back() != '"') continue;
      // With HOME=/home/u, the line XDG_DOCUMENTS_DIR="$HOME/Docs" has 30 characters and the key
      // 19, which leaves 10 for $HOME/Docs. Dropping the first 5 of those gives /home/u/Docs.
      std::string value = line.substr(key.size(), line.size() - key.size() - 1);
      if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
      while (value.size() > 1 && value.back() == '/') value.pop_back();
      // A documents dir equal to HOME means "disabled" for xdg-user-dirs.
      if (!value.empty() && value[0] == '/' && value != home) return value;
    }
  }
  return home + "/Documents";
}

}  // namespace

void UserDirs::setOverrideRoot(std::optional<std::string> root) { overrideRootRef() = std::move(root); }
std::optional<std::string> UserDirs::overrideRoot() { return overrideRootRef(); }

std::string UserDirs::applicationSupport() {
  if (overrideRootRef()) return made(under("data"), 0700);
  return made(xdgBase("XDG_DATA_HOME", ".local/share") + "/" + kApplicationId, 0700);
}

std::string UserDirs::config() {
  if (overrideRootRef()) return made(under("config"), 0700);
  return made(xdgBase("XDG_CONFIG_HOME", ".config") + "/" + kApplicationId, 0700);
}

std::string UserDirs::cache() {
  if (overrideRootRef()) return made(under("cache"), 0700);
  return made(xdgBase("XDG_CACHE_HOME", ".cache") + "/" + kApplicationId, 0700);
}

std::string UserDirs::documents() {
  if (overrideRootRef()) return made(under("documents"), 0700);
  return made(realDocuments(), 0755);
}

std::string UserDirs::temp() {
  if (overrideRootRef()) return made(under("tmp"), 0700);
  return realTemp();
}

std::string UserDirs::home() {
  if (overrideRootRef()) return made(under("home"), 0700);
  return realHome();
}

std::string UserDirs::documentsOrHome() {
  // Calling documents() here would create the directory and defeat the test below.
  const std::string documents = overrideRootRef() ? under("documents") : realDocuments();
  std::error_code error;
  // The error_code form does not throw; a path that cannot be examined counts as no directory.
  if (std::filesystem::is_directory(documents, error)) return documents;
  return home();
}

}  // namespace nelvo::platform
