#include "core/services/openvpn/openvpn_config_utils.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>

#include "core/utils/app_logger.h"
#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

// A compiled pattern; groups that did not take part come back as absent.
class Pattern {
 public:
  Pattern(const char* source, bool caseless) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    re_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED, caseless ? PCRE2_CASELESS : 0,
                        &code, &offset, nullptr);
    if (!re_) throw std::logic_error("bad pattern");
  }
  ~Pattern() { pcre2_code_free(re_); }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Groups 0..n of a match, or nothing.
  std::optional<std::vector<std::optional<std::string>>> match(const std::string& text) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create_from_pattern(re_, nullptr), &pcre2_match_data_free);
    int rc = pcre2_match(re_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md.get(), nullptr);
    if (rc < 0) return std::nullopt;
    uint32_t count = 0;
    pcre2_pattern_info(re_, PCRE2_INFO_CAPTURECOUNT, &count);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    std::vector<std::optional<std::string>> groups;
    for (uint32_t i = 0; i <= count; ++i) {
      if (static_cast<int>(i) >= rc || ov[2 * i] == PCRE2_UNSET)
        groups.emplace_back(std::nullopt);
      else
        groups.emplace_back(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    }
    return groups;
  }

 private:
  pcre2_code* re_ = nullptr;
};

const Pattern& hintProto() {
  static const Pattern p(R"(^proto\s+([^\s]+))", true);
  return p;
}
const Pattern& hintRemote() {
  static const Pattern p(R"(^remote\s+([^\s]+)(?:\s+(\d+))?(.*)$)", true);
  return p;
}
const Pattern& rewriteRemote() {
  static const Pattern p(R"(^\s*remote\s+([^\s]+)(?:\s+(\d+))?(.*)$)", false);
  return p;
}
const Pattern& addressLiteral() {
  static const Pattern p(R"(^(?:\d{1,3}\.){3}\d{1,3}$|^[0-9a-fA-F:]+$)", false);
  return p;
}
const Pattern& firstRemotePort() {
  static const Pattern p(R"(^\s*remote\s+[^\s]+\s+(\d+))", false);
  return p;
}
const Pattern& rewriteProto() {
  static const Pattern p(R"(^\s*proto\s+([^\s]+))", false);
  return p;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

using text::trim;

std::string trimLeft(const std::string& s) {
  auto b = s.find_first_not_of(" \t\n\r\f\v");
  return b == std::string::npos ? "" : s.substr(b);
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::optional<int> parsePort(const std::string& digits) {
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  return std::stoi(digits);
}

}  // namespace

OpenVpnEndpointHints OpenVpnConfigUtils::parseEndpointHints(const std::string& config) {
  OpenVpnEndpointHints hints;
  try {
    for (const auto& raw : splitLines(config)) {
      const std::string line = trim(raw);
      if (line.empty() || line[0] == '#' || line[0] == ';') continue;
      std::optional<std::string> value;
      if (auto m = hintProto().match(line)) {
        value = lower((*m)[1].value_or(""));
      } else if (auto r = hintRemote().match(line)) {
        const auto& host = (*r)[1];
        if (host && !host->empty()) hints.hosts.push_back(*host);
        if ((*r)[2]) {
          if (auto p = parsePort(*(*r)[2]);
              p && std::find(hints.ports.begin(), hints.ports.end(), *p) == hints.ports.end())
            hints.ports.push_back(*p);
        }
        value = lower((*r)[3].value_or(""));
      }
      if (value) {
        if (value->find("tcp") != std::string::npos && !hints.protocol) hints.protocol = "tcp";
        if (value->find("udp") != std::string::npos && !hints.protocol) hints.protocol = "udp";
      }
    }
  } catch (...) {
    // what was collected so far is the result
  }
  std::string hosts, ports;
  for (size_t i = 0; i < hints.hosts.size(); ++i) hosts += (i ? "," : "") + hints.hosts[i];
  for (size_t i = 0; i < hints.ports.size(); ++i) ports += (i ? "," : "") + std::to_string(hints.ports[i]);
  AppLogger::info("Linux KS startVpn: parsed OpenVPN hints hosts=" + hosts + ", ports=" + ports +
                      ", proto=" + hints.protocol.value_or("null"),
                  "vpn");
  return hints;
}

std::string OpenVpnConfigUtils::rewriteConfigWithResolvedIps(const std::string& config,
                                                             const std::vector<std::string>& addresses,
                                                             const std::optional<std::string>& protocol,
                                                             const std::optional<int>& port) {
  if (addresses.empty()) return config;
  try {
    auto lines = splitLines(config);
    bool sawHostName = false;
    for (auto& line : lines) {
      auto m = rewriteRemote().match(trimLeft(line));
      if (!m) continue;
      const std::string host = (*m)[1].value_or("");
      if (!addressLiteral().match(host)) sawHostName = true;
      std::optional<std::string> portText = port ? std::optional<std::string>(std::to_string(*port)) : (*m)[2];
      std::string replaced = "remote " + addresses[0];
      if (portText) replaced += " " + *portText;
      replaced += (*m)[3].value_or("");
      line = replaced;
    }
    if (sawHostName && addresses.size() > 1) {
      std::optional<std::string> portText;
      if (port) {
        portText = std::to_string(*port);
      } else {
        for (const auto& original : splitLines(config)) {
          if (auto m = firstRemotePort().match(original)) {
            portText = (*m)[1];
            break;
          }
        }
      }
      for (size_t i = 1; i < addresses.size(); ++i)
        lines.push_back("remote " + addresses[i] + (portText ? " " + *portText : ""));
    }
    if (protocol && !protocol->empty()) {
      const std::string wanted = lower(*protocol);
      bool found = false;
      for (auto& line : lines) {
        auto m = rewriteProto().match(trimLeft(line));
        if (!m) continue;
        found = true;
        if (lower((*m)[1].value_or("")) != wanted) line = "proto " + wanted;
        break;
      }
      if (!found) lines.push_back("proto " + wanted);
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) out += '\n';
      out += lines[i];
    }
    return out;
  } catch (...) {
    return config;
  }
}

}  // namespace nelvo
