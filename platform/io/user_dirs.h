#pragma once
// Standard per-user directories.
//
//   applicationSupport()  $XDG_DATA_HOME/<app id>   (default ~/.local/share/<app id>)
//   config()              $XDG_CONFIG_HOME/<app id> (default ~/.config/<app id>)
//   cache()               $XDG_CACHE_HOME/<app id>  (default ~/.cache/<app id>)
//   documents()           the XDG documents dir     (default ~/Documents)
//   temp()                $TMPDIR or /tmp
//   documentsOrHome()     the documents dir when it exists, else home()
//
// XDG variables count only when set to an absolute path. HOME falls back to
// the password database, then to the temporary directory. The application's
// own directories (support, config, cache) are created on demand with mode
// 0700; documents() and temp() are created when missing. Environment changes
// are seen by the next call (nothing is cached).
#include <optional>
#include <string>

namespace nelvo::platform {

class UserDirs {
 public:
  static std::string applicationSupport();
  static std::string config();
  static std::string cache();
  static std::string documents();
  static std::string temp();
  static std::string home();
  // Where a save dialog starts: never the working directory, which for a
  // program started from a menu may be "/". Creates no documents dir.
  static std::string documentsOrHome();

  // Tests: every directory above lives under `root` (root/data, root/config,
  // root/cache, root/documents, root/tmp, root/home). nullopt restores the real ones.
  static void setOverrideRoot(std::optional<std::string> root);
  static std::optional<std::string> overrideRoot();
};

}  // namespace nelvo::platform
