#pragma once
// A private temporary directory for one test, removed with its content.
#include <string>

namespace nelvo::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Every file below the directory, as raw bytes one after the other (to
  // look for a secret written anywhere in clear).
  std::string allFileBytes() const;

 private:
  std::string path_;
};

}  // namespace nelvo::test
