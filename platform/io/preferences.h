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
  // The process-wide store, loaded on first use. It is one object for the
  // whole run: services are handed it once and keep it.
  static Preferences& instance();
  // Points the process-wide store at `path` (nullopt: the default file); its
  // next use loads from there, also through references taken before. Tests
  // only.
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
  const std::string& path() const;
  // Set when the last load found an unreadable file and moved it aside.
  const std::optional<std::string>& lastCorruptBackup() const;

  explicit Preferences(std::string path);

 private:
  struct ProcessWide {};
  Preferences(ProcessWide, std::string path);
  bool put(const std::string& key, nlohmann::json value);
  bool persist(const nlohmann::json& next);
  void load() const;
  // The process-wide store loads the file useFile() named since its last
  // load; true when it did.
  bool follow() const;
  static std::string defaultPath();
  static std::string processPath();

  mutable std::string path_;
  mutable nlohmann::json data_;
  mutable std::optional<std::string> corruptBackup_;
  bool processWide_ = false;
  mutable std::uint64_t fileGeneration_ = 0;
};

}  // namespace nelvo::platform
