#pragma once
// Small file helpers with the durability the stores need.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nelvo::platform {

// Replaces `path` with `bytes` so that a reader (or a crash at any moment)
// sees either the old content or the new, never a mix: the data goes to a
// temporary file in the same directory, created with `mode` from the start
// (O_CREAT|O_EXCL, so the data is never readable with wider rights), is
// synced, renamed over `path`, and the directory is synced. On failure the
// temporary file is removed, `path` is untouched and `error` (when given)
// receives a description.
[[nodiscard]] bool writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode = 0600,
                                   std::string* error = nullptr);

// The same replacement without the two syncs, for a working file that is of
// use only to the run that writes it (a crash ends that run too): a reader
// still sees the old content or the new, and the caller never waits on a busy
// disk, where one sync can take tens of milliseconds.
[[nodiscard]] bool writeWorkingFile(const std::string& path, std::string_view bytes, mode_t mode = 0600,
                                    std::string* error = nullptr);

// Writes all of `bytes` to `fd`, going on after short writes and signals;
// false on the first write error (errno tells which).
[[nodiscard]] bool writeAll(int fd, std::string_view bytes);

// Whole content of a file; absent when it does not exist or cannot be read.
std::optional<std::string> readFile(const std::string& path);

// Creates `path` and missing parents; new directories get `mode`. True when
// the directory exists afterwards. Existing directories keep their mode.
[[nodiscard]] bool ensureDir(const std::string& path, mode_t mode = 0700);

bool fileExists(const std::string& path);

// The directory part of `path` ("." without a slash, "/" for a top-level
// entry) and the part after the last slash.
std::string parentDirOf(const std::string& path);
std::string fileNameOf(const std::string& path);

// Test hook: called after the temporary file is written and synced and before
// the rename, with the temporary path. A test can simulate a crash there.
void setBeforeRenameHookForTests(std::function<void(const std::string& tempPath)> hook);

}  // namespace nelvo::platform
