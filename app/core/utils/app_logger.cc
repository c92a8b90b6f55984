#include "core/utils/app_logger.h"

#include <cstdio>

namespace nelvo {

namespace {
platform::StreamController<std::string>& appController() {
  static auto* c = new platform::StreamController<std::string>();
  return *c;
}
platform::StreamController<std::string>& openVpnController() {
  static auto* c = new platform::StreamController<std::string>();
  return *c;
}
void emit(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  appController().add(line);
}
}  // namespace

void AppLogger::info(const std::string& m, const std::string& c) { emit("[" + c + "] " + m); }
void AppLogger::warning(const std::string& m, const std::string& c) { emit("[" + c + "] WARN " + m); }
void AppLogger::error(const std::string& m, const std::string& c, const std::optional<std::string>& e,
                      const std::optional<std::string>&) {
  emit("[" + c + "] ERROR " + m + (e ? " | Error: " + *e : ""));
}
void AppLogger::success(const std::string& m) { emit(m); }
void AppLogger::system(const std::string& m) { emit(m); }
void AppLogger::performance(const std::string& m) { emit(m); }
void AppLogger::auth(const std::string& m, bool) { emit(m); }
void AppLogger::network(const std::string& m, bool) { emit(m); }
void AppLogger::cache(const std::string& m, bool) { emit(m); }
void AppLogger::vpn(const std::string& m, bool mirror, bool) {
  emit(m);
  if (mirror) openvpn(m);
}
void AppLogger::openvpn(const std::string& m) { openVpnController().add(m); }
void AppLogger::trace(const std::string&, const std::string&) {}
platform::Stream<std::string> AppLogger::appLogStream() { return appController().stream(); }
platform::Stream<std::string> AppLogger::openVpnLogStream() { return openVpnController().stream(); }

}  // namespace nelvo
