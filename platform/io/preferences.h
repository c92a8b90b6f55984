#pragma once
// Persistent per-user key-value store: strings, bools, 64-bit ints, doubles
// and string lists under flat keys.
//
// One JSON object in "<applicationSupport>/preferences.json". Every change is
// written through at once (temporary file, fsync, rename), so a crash leaves
// either the old or the new file. A missing file reads as empty; a file that
// cannot be parsed reads as empty too and is first moved aside to
// "preferences.json.corrupt-<epoch ms>" so its content is never lost.
//
// Reads of a key stored with another type give nullopt (getDouble also
// accepts an integer). Setters return false when the file could not be
// written; the previous value then stays in place.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nelvo::platform {

class Preferences {
 public:
  // The process-wide store, loaded on first use.
  static Preferences& instance();
  // Points the store at `path` (nullopt: the default file) and drops the
  // current instance, so the next instance() loads from there. Tests only.
  static void useFile(std::optional<std::string> path);

  std::optional<std::string> getString(const std::string& key) const;
  std::optional<bool> getBool(const std::string& key) const;
  std::optional<std::int64_t> getInt(const std::string& key) const;
  std::optional<double> getDouble(const std::string& key) const;
  std::optional<std::vector<std::string>> getStringList(const std::string& key) const;

  bool setString(const std::string& key, const std::string& value);
  bool setBool(const std::string& key, bool value);
  bool setInt(const std::string& key, std::int64_t value);
  bool setDouble(const std::string& key, double value);
  bool setStringList(const std::string& key, const std::vector<std::string>& value);

  // True when the key was present and the file was written.
  bool remove(const std::string& key);
  bool containsKey(const std::string& key) const;
  std::vector<std::string> keys() const;
  // Removes every key; false when the file could not be written.
  bool clear();

  // Re-reads the file (another process may have changed it).
  void reload();
  // Path of the backing file.
  const std::string& path() const { return path_; }
  // Set when the last load found an unreadable file and moved it aside.
  const std::optional<std::string>& lastCorruptBackup() const { return corruptBackup_; }

  explicit Preferences(std::string path);

 private:
  bool put(const std::string& key, nlohmann::json value);
  bool persist(const nlohmann::json& next);
  static std::string defaultPath();

  std::string path_;
  nlohmann::json data_;
  std::optional<std::string> corruptBackup_;
};

}  // namespace nelvo::platform
