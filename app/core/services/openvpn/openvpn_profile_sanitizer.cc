#include "core/services/openvpn/openvpn_profile_sanitizer.h"

#include <glib.h>

#include <algorithm>
#include <array>

namespace nelvo {

namespace {

// Client options a service profile needs: transport and remotes, TLS and
// cipher settings, compression, routes and pull filters, keepalive and
// verbosity. None of them runs a program or reads or writes a file.
constexpr std::string_view kAllowedDirectives[] = {
    // role and device (the engine's command line sets the device name)
    "client", "tls-client", "pull", "dev", "dev-type", "topology", "persist-tun", "persist-key",
    // transport and remotes
    "remote", "proto", "port", "rport", "nobind", "float", "resolv-retry", "remote-random", "remote-random-hostname",
    "connect-retry", "connect-retry-max", "connect-timeout", "server-poll-timeout", "explicit-exit-notify",
    "tun-mtu", "tun-mtu-extra", "link-mtu", "mssfix", "fragment", "mtu-disc", "sndbuf", "rcvbuf", "fast-io",
    // TLS and ciphers
    "remote-cert-tls", "remote-cert-ku", "remote-cert-eku", "ns-cert-type", "verify-x509-name", "tls-version-min",
    "tls-version-max", "tls-cipher", "tls-ciphersuites", "tls-groups", "tls-cert-profile", "ecdh-curve", "cipher",
    "data-ciphers", "data-ciphers-fallback", "ncp-ciphers", "auth", "key-direction", "tls-timeout", "hand-window",
    "tran-window", "reneg-sec", "reneg-bytes", "reneg-pkts", "replay-window", "mute-replay-warnings",
    // credentials (asked for over the management socket, or an inline block)
    "auth-user-pass", "auth-nocache", "auth-retry",
    // compression
    "comp-lzo", "compress", "allow-compression",
    // routes and pull filters
    "route", "route-gateway", "route-metric", "route-delay", "route-nopull", "redirect-gateway", "pull-filter",
    "dhcp-option", "block-ipv6",
    // keepalive
    "keepalive", "ping", "ping-restart", "ping-timer-rem", "inactive",
    // verbosity
    "verb", "mute"};

// Inline blocks kept: key material and credentials travel inside the profile.
constexpr std::string_view kAllowedBlocks[] = {"ca",        "cert",        "key",         "tls-auth",
                                                            "tls-crypt", "tls-crypt-v2", "extra-certs", "auth-user-pass"};

// Options that take a file to read; kept only as their inline block.
// "auth-user-pass" alone (no argument) asks over the management socket.
constexpr std::string_view kFileOrPromptDirectives[] = {"auth-user-pass"};

// Option names openvpn knows; a dropped one is logged by its name, anything
// else only as "unrecognised" (it may be a stray piece of a key).
constexpr std::string_view kKnownOptionNames[] = {
    "allow-compression", "allow-pull-fqdn", "allow-recursive-routing", "askpass", "auth", "auth-gen-token", 
    "auth-nocache", "auth-retry", "auth-user-pass", "auth-user-pass-optional", "auth-user-pass-verify", 
    "bcast-buffers", "bind", "bind-dev", "block-ipv6", "ca", "capath", "ccd-exclusive", "cd", "cert", "chroot", 
    "cipher", "client", "client-config-dir", "client-connect", "client-disconnect", "client-nat", "client-to-client", 
    "comp-lzo", "comp-noadapt", "compress", "config", "connect-freq", "connect-freq-initial", "connect-retry", 
    "connect-retry-max", "connect-timeout", "crl-verify", "daemon", "data-ciphers", "dev", "dev-node", "dev-type", 
    "dh", "disable", "disable-dco", "disable-occ", "dns", "down", "down-pre", "duplicate-cn", "echo", "engine", 
    "explicit-exit-notify", "extra-certs", "fast-io", "float", "fragment", "genkey", "gremlin", "group", "hand-window", 
    "hash-size", "help", "http-proxy", "http-proxy-option", "ifconfig", "ifconfig-ipv6", "ifconfig-ipv6-pool", 
    "ifconfig-ipv6-push", "ifconfig-noexec", "ifconfig-nowarn", "ifconfig-pool", "ifconfig-pool-persist", 
    "ifconfig-push", "ignore-unknown-option", "inactive", "ipchange", "iroute", "iroute-ipv6", "keepalive", "key", 
    "keying-material-exporter", "learn-address", "link-mtu", "lladdr", "local", "log", "log-append", "lport", 
    "machine-readable-output", "management", "management-client", "management-client-auth", "management-client-group", 
    "management-client-user", "management-forget-disconnect", "management-hold", "management-log-cache", 
    "management-query-passwords", "management-query-proxy", "management-query-remote", "management-signal", 
    "management-up-down", "mark", "max-clients", "max-routes-per-client", "memstats", "mktun", "mlock", "mode", 
    "mssfix", "mtu-disc", "mtu-test", "multihome", "mute", "mute-replay-warnings", "nice", "no-name-remapping", 
    "no-replay", "nobind", "ns-cert-type", "opt-verify", "passtos", "persist-key", "persist-local-ip", 
    "persist-remote-ip", "persist-tun", "ping", "ping-exit", "ping-restart", "ping-timer-rem", "pkcs11-cert-private", 
    "pkcs11-id", "pkcs11-id-management", "pkcs11-pin-cache", "pkcs11-private-mode", "pkcs11-protected-authentication", 
    "pkcs11-providers", "pkcs12", "plugin", "port", "port-share", "proto", "proto-force", "providers", "pull", 
    "pull-filter", "push", "push-peer-info", "push-remove", "push-reset", "rcvbuf", "redirect-gateway", 
    "redirect-private", "remap-usr1", "remote", "remote-cert-eku", "remote-cert-ku", "remote-cert-tls", 
    "remote-random", "remote-random-hostname", "reneg-bytes", "reneg-pkts", "reneg-sec", "replay-persist", 
    "replay-window", "resolv-retry", "rmtun", "route", "route-delay", "route-gateway", "route-ipv6", 
    "route-ipv6-gateway", "route-metric", "route-noexec", "route-nopull", "route-pre-down", "route-up", "rport", 
    "script-security", "secret", "server", "server-bridge", "server-ipv6", "session-timeout", "setenv", "shaper", 
    "show-ciphers", "show-digests", "show-engines", "show-gateway", "show-pkcs11-ids", "show-tls", "single-session", 
    "sndbuf", "socks-proxy", "socks-proxy-retry", "stale-routes-check", "static-challenge", "status", "status-version", 
    "suppress-timestamps", "syslog", "tcp-nodelay", "tcp-queue-limit", "test-crypto", "tls-auth", "tls-cert-profile", 
    "tls-cipher", "tls-ciphersuites", "tls-client", "tls-crypt", "tls-crypt-v2", "tls-crypt-v2-verify", "tls-exit", 
    "tls-server", "tls-timeout", "tls-verify", "tls-version-max", "tls-version-min", "tmp-dir", "topology", 
    "tran-window", "tun-mtu", "tun-mtu-extra", "txqueuelen", "up", "up-delay", "up-restart", "user", 
    "username-as-common-name", "verb", "verify-client-cert", "verify-hash", "verify-x509-name", "version", 
    "vlan-accept", "vlan-pvid", "vlan-tagging", "writepid", "x509-track", "x509-username-field",
    "connection", "key-direction", "data-ciphers-fallback", "ncp-ciphers", "tls-groups", "ecdh-curve", "peer-fingerprint",
    "tls-export-cert", "dns-updown", "iproute", "setenv-safe", "dhcp-option", "block-outside-dns", "route-method",
    "auth-token", "auth-token-user", "compat-mode", "http-proxy-user-pass", "tls-crypt-v2-verify", "route-ipv6-gateway",
    "pkcs11-pin-cache", "windows-driver", "register-dns", "ip-win32", "tap-sleep", "dhcp-renew", "dhcp-release",
    "ncp-disable", "key-method", "tun-ipv6", "ifconfig-pool-linear", "client-cert-not-required", "no-iv",
    "cryptoapicert", "management-external-key", "management-external-cert", "force-tls-key-material-export",
    "bind-dev", "tls-exit", "verify-hash"};

bool listContains(std::span<const std::string_view> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// isspace() of the C locale, and the terminating NUL that openvpn's parser
// also treats as a blank.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0; }

std::string loggableName(const std::string& name) {
  for (auto known : kKnownOptionNames)
    if (known == name) return name;
  return OpenVpnProfileSanitizer::kUnrecognisedName;
}

void noteDropped(OpenVpnProfileSanitizer::Result& r, const std::string& name) {
  const std::string shown = loggableName(name);
  if (std::find(r.dropped.begin(), r.dropped.end(), shown) == r.dropped.end()) r.dropped.push_back(shown);
}

// "route network [netmask] [gateway] [metric]" whose traffic would not go
// through the tunnel: a gateway other than the tunnel's ("net_gateway", or an
// address that may be anywhere). Host routes to the profile's own servers
// included: openvpn routes the server it connects to by itself, and a listed
// server it never uses would be reached outside the tunnel.
bool routeLeavesTunnel(const std::vector<std::string>& t) {
  if (t.size() < 4) return false;
  const std::string& gateway = t[3];
  return gateway != "vpn_gateway" && gateway != "default";
}

// "redirect-gateway" keeps only flags that leave every address in the
// tunnel; "!ipv4", "bypass-dns" and "bypass-dhcp" route some of it around.
bool redirectKeepsEverythingInTunnel(const std::vector<std::string>& t) {
  static constexpr std::string_view kFlags[] = {"def1", "ipv6", "local", "autolocal", "block-local"};
  return std::all_of(t.begin() + 1, t.end(), [](const std::string& flag) { return listContains(kFlags, flag); });
}

}  // namespace

std::span<const std::string_view> OpenVpnProfileSanitizer::allowedDirectives() { return kAllowedDirectives; }
std::span<const std::string_view> OpenVpnProfileSanitizer::allowedBlocks() { return kAllowedBlocks; }

std::optional<std::vector<std::string>> OpenVpnProfileSanitizer::tokenize(std::string_view line) {
  // openvpn reads at most 15 tokens of a line and ignores the rest.
  constexpr std::size_t kMaxTokens = 15;
  enum class State { Initial, Unquoted, Quoted, SingleQuoted };
  std::vector<std::string> tokens;
  std::string token;
  State state = State::Initial;
  bool backslash = false;
  // The line as a C string: it ends at the first NUL, and the NUL itself is
  // read once more as the final blank.
  const std::size_t end = std::min(line.find('\0'), line.size());
  for (std::size_t i = 0; i <= end; ++i) {
    const char in = i < end ? line[i] : '\0';
    char out = 0;
    bool done = false;
    if (!backslash && in == '\\' && state != State::SingleQuoted) {
      backslash = true;
      continue;
    }
    switch (state) {
      case State::Initial:
        if (!isSpace(in)) {
          if (in == ';' || in == '#') return tokens;  // the rest is a comment
          if (!backslash && in == '"') {
            state = State::Quoted;
          } else if (!backslash && in == '\'') {
            state = State::SingleQuoted;
          } else {
            out = in;
            state = State::Unquoted;
          }
        }
        break;
      case State::Unquoted:
        if (!backslash && isSpace(in)) done = true;
        else out = in;
        break;
      case State::Quoted:
        if (!backslash && in == '"') done = true;
        else out = in;
        break;
      case State::SingleQuoted:
        if (in == '\'') done = true;
        else out = in;
        break;
    }
    if (done) {
      tokens.push_back(std::move(token));
      token.clear();
      state = State::Initial;
    }
    // Only a backslash, a double quote or a blank may be escaped.
    if (backslash && out && !(out == '\\' || out == '"' || isSpace(out))) return std::nullopt;
    backslash = false;
    if (out) token += out;
    if (tokens.size() >= kMaxTokens) return tokens;
  }
  if (state != State::Initial) return std::nullopt;  // an open quote
  return tokens;
}

OpenVpnProfileSanitizer::Result OpenVpnProfileSanitizer::sanitize(std::string_view profile) {
  Result r;
  if (profile.find('\0') != std::string_view::npos) {
    r.refusal = "The VPN profile is not a text file (it holds a NUL byte)";
    return r;
  }
  if (!g_utf8_validate(profile.data(), static_cast<gssize>(profile.size()), nullptr)) {
    r.refusal = "The VPN profile is not a text file (it is not UTF-8)";
    return r;
  }
  if (std::all_of(profile.begin(), profile.end(), [](char c) { return isSpace(c); })) {
    r.refusal = "The VPN profile is empty";
    return r;
  }
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t nl = profile.find('\n', start);
    const std::size_t stop = nl == std::string_view::npos ? profile.size() : nl;
    const std::string_view line = profile.substr(start, stop - start);
    if (line.size() + 1 > kMaxLineBytes) {
      r.refusal = "The VPN profile has a line longer than " + std::to_string(kMaxLineBytes) + " bytes (line " +
                  std::to_string(lines.size() + 1) + ")";
      return r;
    }
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }

  bool first = true;
  auto keep = [&](std::string_view line) {
    if (!first) r.text += '\n';
    first = false;
    r.text.append(line);
  };

  std::string closeTag;  // non-empty inside an inline block
  std::string openTag;
  bool keepBlock = false;
  // Where the kept text stood before the open block began.
  std::size_t blockStart = 0;
  bool firstAtBlock = true;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = lines[n];
    if (!closeTag.empty()) {
      // The block ends at the first line that begins, after blanks, with the
      // closing tag; whatever follows the tag on that line is not read.
      std::size_t i = 0;
      while (i < line.size() && isSpace(line[i])) ++i;
      const bool closes = line.substr(i).starts_with(closeTag);
      if (keepBlock) keep(line);
      if (closes) closeTag.clear();
      continue;
    }
    std::string_view body = line;
    if (n == 0 && body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    auto tokens = tokenize(body);
    if (!tokens) {
      noteDropped(r, "");
      continue;
    }
    if (tokens->empty()) {
      keep(line);  // blank or comment
      continue;
    }
    std::string name = (*tokens)[0];
    if (name.starts_with("--")) name.erase(0, 2);
    // openvpn reads a carriage return inside a line as a blank: what follows
    // it becomes more arguments, which most viewers hide and openvpn then
    // refuses together with the whole profile.
    if (const std::size_t cr = body.find('\r'); cr != std::string_view::npos) {
      const auto beforeReturn = tokenize(body.substr(0, cr));
      if (!beforeReturn || *beforeReturn != *tokens) {
        noteDropped(r, name);
        continue;
      }
    }
    if (tokens->size() == 1 && name.size() >= 2 && name.front() == '<' && name.back() == '>') {
      const std::string tag = name.substr(1, name.size() - 2);
      closeTag = "</" + tag + ">";
      openTag = tag;
      blockStart = r.text.size();
      firstAtBlock = first;
      keepBlock = listContains(kAllowedBlocks, tag);
      if (keepBlock) keep(line);
      else noteDropped(r, tag);
      continue;
    }
    bool allowed = listContains(kAllowedDirectives, name);
    // A file where an inline block is expected is never read.
    if (allowed && listContains(kFileOrPromptDirectives, name) && tokens->size() > 1) allowed = false;
    if (allowed && name == "route" && routeLeavesTunnel(*tokens)) allowed = false;
    if (allowed && name == "redirect-gateway" && !redirectKeepsEverythingInTunnel(*tokens)) allowed = false;
    // The profile's filters come before the engine's own: an "accept" would
    // let through what the engine's filters ignore.
    if (allowed && name == "pull-filter" && tokens->size() > 1 && (*tokens)[1] == "accept") allowed = false;
    if (!allowed) {
      noteDropped(r, name);
      continue;
    }
    if (name == "remote") ++r.remotes;
    keep(line);
  }
  // openvpn refuses the whole profile when a block is never closed: the
  // block goes instead, with everything after its opening line.
  if (!closeTag.empty()) {
    if (keepBlock) {
      r.text.resize(blockStart);
      first = firstAtBlock;
    }
    noteDropped(r, openTag);
  }
  if (r.remotes == 0) {
    r.refusal = "The VPN profile names no server (no remote directive)";
    r.text.clear();
  }
  return r;
}

}  // namespace nelvo
