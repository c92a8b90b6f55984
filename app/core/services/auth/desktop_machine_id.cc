/*
 * Picks the machine identifier from the first candidate file that gives usable text; files that
 * are missing, not UTF-8 or only white space are passed over, and a test override replaces the
 * whole list.
 */
#include "core/services/auth/desktop_machine_id.h"

#include <glib.h>

#include "platform/io/json_read.h"
#include "platform/io/file_util.h"

namespace nelvo {
namespace {

std::vector<std::string>& overridePaths() {
  static std::vector<std::string> paths;
  return paths;
}

}  // namespace

void DesktopMachineId::setPathsForTesting(std::vector<std::string> paths) { overridePaths() = std::move(paths); }

platform::Task<std::optional<std::string>> DesktopMachineId::read() {
  std::vector<std::string> paths = overridePaths();
  if (paths.empty()) paths = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  for (const auto& path : paths) {
    auto content = platform::readFile(path);
    // GLib also rejects a zero byte inside the given length, so such content falls through to the
    // next path.
    if (!content || !g_utf8_validate(content->data(), static_cast<gssize>(content->size()), nullptr)) continue;
    std::string trimmed = ModelJson::trim(*content);
    if (!trimmed.empty()) co_return trimmed;
  }
  co_return std::nullopt;
}

}  // namespace nelvo
