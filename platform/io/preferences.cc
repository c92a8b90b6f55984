/*
 * Holds the whole preference file in memory as one JSON object and answers the getters from it.
 * Changes end in persist(), which writes a complete modified copy and replaces data_ only after
 * the write succeeded. Getters and changes run follow() first, which makes the process-wide store
 * switch files once useFile() has raised a shared counter. Nothing here locks, so callers on
 * several threads must take turns.
 */
#include "platform/io/preferences.h"

#include <dirent.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/io/file_util.h"
#include "platform/io/user_dirs.h"

namespace nelvo::platform {

namespace {

constexpr const char* kFileName = "preferences.json";

// A function-local static is built on first use, so static initialisation order does not matter.
std::optional<std::string>& filePathOverride() {
  static std::optional<std::string> path;
  return path;
}

std::unique_ptr<Preferences>& instanceRef() {
  static std::unique_ptr<Preferences> inst;
  return inst;
}

// Counts the useFile() calls: the process-wide store reloads when it lags.
std::uint64_t& fileGeneration() {
  static std::uint64_t generation = 0;
  return generation;
}

std::int64_t epochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Temporary files that a crash between write and rename left behind.
void removeStaleTemps(const std::string& path) {
  const std::string dir = parentDirOf(path);
  // For preferences.json this gives ".preferences.json.tmp-", so other files in the directory are
  // left alone.
  const std::string prefix = "." + fileNameOf(path) + ".tmp-";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // rfind() limited to position 0 is a test for "starts with".
    if (name.rfind(prefix, 0) == 0) ::unlink((dir + "/" + name).c_str());
  }
  ::closedir(d);
}

}  // namespace

std::string Preferences::defaultPath() { return UserDirs::applicationSupport() + "/" + kFileName; }

std::string Preferences::processPath() { return filePathOverride() ? *filePathOverride() : defaultPath(); }

Preferences& Preferences::instance() {
  auto& inst = instanceRef();
  // Plain new, because the constructor is private and out of reach for make_unique.
  if (!inst) inst.reset(new Preferences(ProcessWide{}, processPath()));
  return *inst;
}

// Only records the choice. The store loads when follow() next sees the counter moved, so naming
// the same path again also forces a reload.
void Preferences::useFile(std::optional<std::string> path) {
  filePathOverride() = std::move(path);
  ++fileGeneration();
}

Preferences::Preferences(std::string path) : path_(std::move(path)) { load(); }

// Takes the current counter along with the path, so a useFile() made before the first use does not
// cause a second load.
Preferences::Preferences(ProcessWide, std::string path)
    : path_(std::move(path)), processWide_(true), fileGeneration_(fileGeneration()) {
  load();
}

// Const over mutable members, because getters must be able to switch files too. A store built with
// its own path does not follow useFile().
bool Preferences::follow() const {
  if (!processWide_ || fileGeneration_ == fileGeneration()) return false;
  fileGeneration_ = fileGeneration();
  path_ = processPath();
  load();
  return true;
}

const std::string& Preferences::path() const {
  follow();
  return path_;
}

const std::optional<std::string>& Preferences::lastCorruptBackup() const {
  follow();
  return corruptBackup_;
}

void Preferences::reload() {
  // When follow() returns true it has just loaded, so the file is read once either way.
  if (!follow()) load();
}

void Preferences::load() const {
  // Reset first, so that each early return below leaves an empty store and no backup name from an
  // earlier load.
  data_ = nlohmann::json::object();
  corruptBackup_.reset();
  removeStaleTemps(path_);
  auto text = readFile(path_);
  // No text, or a file of zero length, means an empty store rather than a corrupt one: no backup
  // is made.
  if (!text || text->empty()) return;
  auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  // Valid JSON that is not an object, such as [1], goes the corrupt way too, since keys need an
  // object to live in.
  if (!parsed.is_discarded() && parsed.is_object()) {
    data_ = std::move(parsed);
    return;
  }
  // Unreadable: keep the bytes for inspection and start empty.
  std::string backup = path_ + ".corrupt-" + std::to_string(epochMs());
  // Two bad loads within one millisecond would share a name; "-1", "-2" and so on are added until
  // a free one is found.
  for (int i = 1; fileExists(backup); ++i) backup = path_ + ".corrupt-" + std::to_string(epochMs()) + "-" + std::to_string(i);
  if (::rename(path_.c_str(), backup.c_str()) == 0) {
    corruptBackup_ = backup;
    g_warning("Preference file %s could not be read; kept as %s", path_.c_str(), backup.c_str());
  } else {
    // Could not move it: leave it in place; the next successful write replaces
    // it, so copy the bytes aside first.
    if (writeFileAtomic(backup, *text, 0600)) corruptBackup_ = backup;
    g_warning("Preference file %s could not be read", path_.c_str());
  }
}

bool Preferences::persist(const nlohmann::json& next) {
  // put() and remove() have followed already, before copying data_; this call serves clear(),
  // which comes straight here.
  follow();
  if (!ensureDir(parentDirOf(path_), 0700)) return false;
  std::string error;
  // Invalid UTF-8 is written as the replacement character instead of making dump() throw. data_
  // keeps the original bytes until the next load.
  std::string text = next.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  text += '\n';
  if (!writeFileAtomic(path_, text, 0600, &error)) {
    g_warning("Preference file not written: %s", error.c_str());
    return false;
  }
  data_ = next;
  return true;
}

bool Preferences::put(const std::string& key, nlohmann::json value) {
  follow();
  // The same value again writes nothing: periodic savers (the VPN state every
  // sync) would otherwise rewrite and flush the whole file each time. The
  // type must match too, so that 1.0 replaces a stored 1 and reads back as a
  // real number.
  if (auto it = data_.find(key); it != data_.end() && it->type() == value.type() && *it == value) return true;
  nlohmann::json next = data_;
  next[key] = std::move(value);
  return persist(next);
}

std::optional<std::string> Preferences::getString(const std::string& key) const {
  follow();
  auto it = data_.find(key);
  if (it == data_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> Preferences::getBool(const std::string& key) const {
  follow();
  auto it = data_.find(key);
  if (it == data_.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::int64_t> Preferences::getInt(const std::string& key) const {
  follow();
  auto it = data_.find(key);
  // A stored 3.0 is a float and gives nullopt, not 3.
  if (it == data_.end() || !it->is_number_integer()) return std::nullopt;
  // The parser stores non-negative integers as unsigned, so 9223372036854775808 would come out of
  // the signed conversion as a negative number; it reads as absent instead.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<double> Preferences::getDouble(const std::string& key) const {
  follow();
  auto it = data_.find(key);
  if (it == data_.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::vector<std::string>> Preferences::getStringList(const std::string& key) const {
  follow();
  auto it = data_.find(key);
  if (it == data_.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *it) {
    // One element of another type rejects the whole list; nothing is skipped.
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

bool Preferences::setString(const std::string& key, const std::string& value) { return put(key, value); }
bool Preferences::setBool(const std::string& key, bool value) { return put(key, value); }
bool Preferences::setInt(const std::string& key, std::int64_t value) { return put(key, value); }
bool Preferences::setDouble(const std::string& key, double value) {
  // JSON has no NaN or infinity; refuse them rather than writing null.
  if (!std::isfinite(value)) return false;
  return put(key, value);
}
bool Preferences::setStringList(const std::string& key, const std::vector<std::string>& value) {
  return put(key, nlohmann::json(value));
}

bool Preferences::remove(const std::string& key) {
  follow();
  // False therefore covers both a missing key, where nothing is written, and a failed write, after
  // which the key is still there.
  if (!data_.contains(key)) return false;
  nlohmann::json next = data_;
  next.erase(key);
  return persist(next);
}

bool Preferences::containsKey(const std::string& key) const {
  follow();
  return data_.contains(key);
}

std::vector<std::string> Preferences::keys() const {
  follow();
  std::vector<std::string> out;
  // Sorted by key, because nlohmann::json keeps object members in a std::map by default.
  for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.key());
  return out;
}

// Writes an empty object rather than deleting the file, and does so even when the store is already
// empty, since put()'s check for equal values is not involved.
bool Preferences::clear() { return persist(nlohmann::json::object()); }

}  // namespace nelvo::platform
