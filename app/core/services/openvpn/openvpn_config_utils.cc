/*
 * Reads and edits OpenVPN configuration text line by line with regular expressions.
 * parseEndpointHints() collects hosts, ports and the protocol and logs them.
 * rewriteConfigWithResolvedIps() puts resolved addresses in place of the remotes and can also
 * force a port and a protocol. Lines that neither step concerns pass through unchanged, and
 * neither method throws on a failed match: the first keeps what it has collected, the second
 * returns the input.
 */
#include "core/services/openvpn/openvpn_config_utils.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>

#include "core/utils/app_logger.h"
#include "core/utils/pcre2_pattern.h"
#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

// Groups 0.. of the first match, or nothing; groups that did not take part
// come back as absent.
std::optional<std::vector<std::optional<std::string>>> matchGroups(const Pcre2Pattern& pattern,
                                                                   const std::string& text) {
  auto m = pattern.first(text);
  if (!m) return std::nullopt;
  std::vector<std::optional<std::string>> groups;
  // The result has kMaxGroups entries whatever took part in the match, so callers test an entry
  // for a value instead of checking the size.
  for (int i = 0; i < Pcre2Pattern::kMaxGroups; ++i) {
    if (m->has(i)) groups.emplace_back(std::string(m->group(text, i)));
    else groups.emplace_back(std::nullopt);
  }
  return groups;
}

const Pcre2Pattern& hintProto() {
  // Each pattern is built on first use and then shared by all later calls.
  static const Pcre2Pattern p(R"(^proto\s+([^\s]+))", true);
  return p;
}
const Pcre2Pattern& hintRemote() {
  // "remote vpn.example.com 1194 udp" gives the host, "1194" and " udp". Without a port, group 2
  // is absent and the rest of the line lands in group 3.
  static const Pcre2Pattern p(R"(^remote\s+([^\s]+)(?:\s+(\d+))?(.*)$)", true);
  return p;
}
const Pcre2Pattern& rewriteRemote() {
  static const Pcre2Pattern p(R"(^\s*remote\s+([^\s]+)(?:\s+(\d+))?(.*)$)", false);
  return p;
}
const Pcre2Pattern& addressLiteral() {
  static const Pcre2Pattern p(R"(^(?:\d{1,3}\.){3}\d{1,3}$|^[0-9a-fA-F:]+$)", false);
  return p;
}
const Pcre2Pattern& firstRemotePort() {
  static const Pcre2Pattern p(R"(^\s*remote\s+[^\s]+\s+(\d+))", false);
  return p;
}
const Pcre2Pattern& rewriteProto() {
  static const Pcre2Pattern p(R"(^\s*proto\s+([^\s]+))", false);
  return p;
}

using text::lower;

using text::trim;

std::string trimLeft(const std::string& s) {
  auto b = s.find_first_not_of(" \t\n\r\f\v");
  return b == std::string::npos ? "" : s.substr(b);
}

// Keeps empty pieces, so joining the result with newlines restores the text exactly: "a\nb\n"
// gives "a", "b" and "". An empty text gives one empty line.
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
  // Nine digits fit in an int, so std::stoi cannot overflow; a longer number counts as no port.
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
      if (auto m = matchGroups(hintProto(), line)) {
        value = lower((*m)[1].value_or(""));
      } else if (auto r = matchGroups(hintRemote(), line)) {
        const auto& host = (*r)[1];
        // Hosts keep their order and their duplicates, while a port is listed once, at its first
        // appearance.
        if (host && !host->empty()) hints.hosts.push_back(*host);
        if ((*r)[2]) {
          if (auto p = parsePort(*(*r)[2]);
              p && std::find(hints.ports.begin(), hints.ports.end(), *p) == hints.ports.end())
            hints.ports.push_back(*p);
        }
        value = lower((*r)[3].value_or(""));
      }
      if (value) {
        // The first line that names a protocol decides, whether it is a proto or a remote line.
        // Searching for a part of the word lets "tcp-client" count as tcp and "udp4" as udp.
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
      // Every remote line gets the first address. Matching without the indentation means a
      // rewritten line also loses it.
      auto m = matchGroups(rewriteRemote(), trimLeft(line));
      if (!m) continue;
      const std::string host = (*m)[1].value_or("");
      if (!matchGroups(addressLiteral(), host)) sawHostName = true;
      std::optional<std::string> portText = port ? std::optional<std::string>(std::to_string(*port)) : (*m)[2];
      std::string replaced = "remote " + addresses[0];
      if (portText) replaced += " " + *portText;
      replaced += (*m)[3].value_or("");
      line = replaced;
    }
    // Further addresses are added just when a remote was given by name. A configuration made of
    // literal addresses keeps its number of remotes.
    if (sawHostName && addresses.size() > 1) {
      std::optional<std::string> portText;
      if (port) {
        portText = std::to_string(*port);
      } else {
        // Without a port from the caller, the added lines take the first one found in the input:
        // remotes on 1194 and then 443 give 1194. Remotes without a port are passed over.
        for (const auto& original : splitLines(config)) {
          if (auto m = matchGroups(firstRemotePort(), original)) {
            portText = (*m)[1];
            break;
          }
        }
      }
      // Starts at 1 because the first address is already in the rewritten lines; three addresses
      // add two lines.
      for (size_t i = 1; i < addresses.size(); ++i)
        lines.push_back("remote " + addresses[i] + (portText ? " " + *portText : ""));
    }
    if (protocol && !protocol->empty()) {
      const std::string wanted = lower(*protocol);
      bool found = false;
      for (auto& line : lines) {
        auto m = matchGroups(rewriteProto(), trimLeft(line));
        if (!m) continue;
        found = true;
        // Only the first proto line is examined. One that already names the wanted protocol keeps
        // its exact text.
        if (lower((*m)[1].value_or("")) != wanted) line = "proto " + wanted;
        break;
      }
      // When the text ended with a newline, the last piece is empty and stays in front of the
      // added line, so the new line starts directly after that newline.
      if (!found) lines.push_back("proto " + wanted);
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) out += '\n';
      out += lines[i];
    }
    return out;
  } catch (...) {
    // The edits were made on a copy of the lines, so a failure midway gives back the whole input
    // and never a half-rewritten one.
    return config;
  }
}

}  // namespace nelvo
