// The profile sanitiser reads a profile the way openvpn does and keeps only
// allowed client options.
#include "core/services/openvpn/openvpn_profile_sanitizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace nelvo {
namespace {

using Sanitizer = OpenVpnProfileSanitizer;

// The server line that most cases carry. A profile without a remote is refused, so a case about
// something else needs it to get a text back at all.
const std::string kRemote = "remote 10.0.0.1 1194";
// The UTF-8 byte-order mark, three bytes. At the start of a profile it must not hide the option
// name behind it.
const std::string kBom = "\xEF\xBB\xBF";

// One profile and what has to be left of it. Kept lines come back byte for byte, with their
// quotes, blanks and carriage returns, so expected is not a tidied form.
struct Case {
  const char* what;
  std::string input;
  std::string expected;
  // The names in the order of their first drop, each once. A name that is not recognised appears
  // as kUnrecognisedName and not as its own text, since such a line may hold key material.
  std::vector<std::string> dropped;
};

// Names are compared after the quoting is undone, because openvpn sees them that way: a backslash
// before a blank, quotes around the name and a leading "--" all come down to the bare option. A
// line that cannot be parsed, such as one with an open quote, is dropped and not passed on.
TEST(OpenVpnProfileSanitizer, ReadsLikeOpenVpnAndKeepsOnlyAllowedOptions) {
  // Outside a block these lines would be dropped as unknown options, and "-----BEGIN" even starts
  // with the double dash. They survive only if the reader knows that it is inside a block.
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----";
  // A block ends at the first line that starts, after blanks, with its own closing tag. So
  // "</cert>" inside <ca> is data, and text behind "</ca>" on the same line stays with it. A block
  // that is never closed goes down to the end of the profile. A route stays if it names no
  // gateway, vpn_gateway or default; with net_gateway or an address as its gateway it goes.
  const std::vector<Case> cases = {
      {"byte-order mark before a plugin", kBom + "plugin /tmp/evil.so\n" + kRemote, kRemote, {"plugin"}},
      {"byte-order mark before an allowed option stays", kBom + "client\r\n" + kRemote, kBom + "client\r\n" + kRemote,
       {}},
      {"quoted inline tag closes at the plain closing tag",
       "\"<ca>\"\n" + pem + "\n</ca>\nplugin /tmp/evil.so run\n" + kRemote, "\"<ca>\"\n" + pem + "\n</ca>\n" + kRemote,
       {"plugin"}},
      {"leading double dash opens a block too", "--<ca>\n" + pem + "\n</ca>\ncd /tmp\n" + kRemote,
       "--<ca>\n" + pem + "\n</ca>\n" + kRemote, {"cd"}},
      {"backslash and blank before the name", "\\ plugin /tmp/evil.so\n" + kRemote, kRemote, {"plugin"}},
      {"quoted name glued to its argument", "\"plugin\"/tmp/evil.so \"cmd\"\n" + kRemote, kRemote, {"plugin"}},
      {"single-quoted name", "'daemon'\n" + kRemote, kRemote, {"daemon"}},
      {"escaped blank inside the name", "con\\ fig x\n" + kRemote, kRemote, {Sanitizer::kUnrecognisedName}},
      {"backslash before a letter is a parse error", "plu\\gin x\n" + kRemote, kRemote,
       {Sanitizer::kUnrecognisedName}},
      {"double dash before a directive", "--up /bin/sh\n--remote 10.0.0.2 1194\n", "--remote 10.0.0.2 1194\n",
       {"up"}},
      {"names are case-sensitive", "Remote x 1\n" + kRemote, kRemote, {Sanitizer::kUnrecognisedName}},
      {"genkey writes a file", "genkey secret /home/u/.bashrc\n" + kRemote, kRemote, {"genkey"}},
      {"auth-user-pass with a file beside the inline block",
       "auth-user-pass /etc/shadow\n<auth-user-pass>\nalice\ns3cret\n</auth-user-pass>\n" + kRemote,
       "<auth-user-pass>\nalice\ns3cret\n</auth-user-pass>\n" + kRemote, {"auth-user-pass"}},
      {"auth-user-pass alone asks over management", "auth-user-pass\n" + kRemote, "auth-user-pass\n" + kRemote, {}},
      {"a file where an inline block is expected", "ca /etc/ssl/ca.pem\ntls-crypt /k\n" + kRemote, kRemote,
       {"ca", "tls-crypt"}},
      {"file-touching options off the list",
       "tls-export-cert /tmp\nreplay-persist /tmp/r\nifconfig-pool-persist /tmp/p\ntmp-dir /tmp\naskpass /etc/k\n"
       "secret /etc/k\nwritepid /tmp/p\nlog-append /home/u/x\nstatus /tmp/s\nmanagement 127.0.0.1 1\n" +
           kRemote,
       kRemote,
       {"tls-export-cert", "replay-persist", "ifconfig-pool-persist", "tmp-dir", "askpass", "secret", "writepid",
        "log-append", "status", "management"}},
      {"each dropped name is reported once", "up /a\nup /b\ndown /c\n" + kRemote, kRemote, {"up", "down"}},
      {"blocks off the list go whole", "<connection>\nremote b 1\n</connection>\n<up>\nrm -rf ~\n</up>\n" + kRemote,
       kRemote, {"connection", "up"}},
      {"a block ends at a line that begins with the closing tag",
       "<ca>\n" + pem + "\n   </ca> plugin /tmp/evil.so\n" + kRemote,
       "<ca>\n" + pem + "\n   </ca> plugin /tmp/evil.so\n" + kRemote, {}},
      {"a closing tag of another block does not end it", "<ca>\nplugin x\n</cert>\n</ca>\n" + kRemote,
       "<ca>\nplugin x\n</cert>\n</ca>\n" + kRemote, {}},
      {"a tag with more on its line is no block", "<ca> x\nplugin /y\n" + kRemote, kRemote,
       {Sanitizer::kUnrecognisedName, "plugin"}},
      {"comments and blank lines stay", "# plugin x\n; up y\n  \t\n" + kRemote + " # cd /tmp",
       "# plugin x\n; up y\n  \t\n" + kRemote + " # cd /tmp", {}},
      {"an open quote is a parse error", "verb \"3\n" + kRemote, kRemote, {Sanitizer::kUnrecognisedName}},
      // Lines openvpn would refuse together with the whole profile.
      {"more after a carriage return inside a line", "verb 3\rplugin /tmp/evil.so\n" + kRemote, kRemote, {"verb"}},
      {"one more argument after a carriage return", "verb 3\r4\n" + kRemote, kRemote, {"verb"}},
      {"a carriage return before a comment or blanks stays", "verb 3\r# note\nmute 2\r \t\n" + kRemote,
       "verb 3\r# note\nmute 2\r \t\n" + kRemote, {}},
      {"a carriage return after a block tag", "<ca>\rx\n" + kRemote, kRemote, {Sanitizer::kUnrecognisedName}},
      {"an inline block never closed goes whole", kRemote + "\nverb 3\n<extra-certs>\n" + pem + "\n",
       kRemote + "\nverb 3", {"extra-certs"}},
      {"a dropped block never closed", kRemote + "\n<up>\nrm -rf ~\n", kRemote, {"up"}},
      // Routes that leave the tunnel go; those through it stay.
      {"routes through the tunnel stay",
       "route 10.8.0.0 255.255.0.0\nroute 10.9.0.0 255.255.0.0 vpn_gateway 5\nroute 10.7.0.0 255.255.0.0 default\n" +
           kRemote,
       "route 10.8.0.0 255.255.0.0\nroute 10.9.0.0 255.255.0.0 vpn_gateway 5\nroute 10.7.0.0 255.255.0.0 default\n" +
           kRemote,
       {}},
      {"the four quarters around the tunnel",
       "route 0.0.0.0 192.0.0.0 net_gateway\nroute 64.0.0.0 192.0.0.0 net_gateway\n"
       "route 128.0.0.0 192.0.0.0 net_gateway\nroute 192.0.0.0 192.0.0.0 net_gateway\n" +
           kRemote,
       kRemote, {"route"}},
      {"a host route around the tunnel", "route 203.0.113.9 255.255.255.255 net_gateway\n" + kRemote, kRemote,
       {"route"}},
      {"a route through an address of its own", "route 0.0.0.0 128.0.0.0 192.168.1.1\n" + kRemote, kRemote,
       {"route"}},
      // openvpn routes the server it connects to by itself; a listed server
      // it never uses would be reached around the tunnel.
      {"host routes to the profile's own servers go too, wherever they stand",
       "route 10.0.0.1 255.255.255.255 net_gateway\nroute vpn.example default net_gateway\n"
       "route remote_host 255.255.255.255 net_gateway\n" + kRemote + "\nremote vpn.example 443",
       kRemote + "\nremote vpn.example 443", {"route"}},
      {"an extra remote routed around the tunnel",
       kRemote + "\nremote 198.51.100.7 1194\nroute 198.51.100.7 255.255.255.255 net_gateway 1",
       kRemote + "\nremote 198.51.100.7 1194", {"route"}},
      {"a route to a server through the tunnel stays",
       "route remote_host 255.255.255.255 vpn_gateway\n" + kRemote,
       "route remote_host 255.255.255.255 vpn_gateway\n" + kRemote, {}},
      {"a wider route to a server's network", "route 10.0.0.0 255.0.0.0 net_gateway\n" + kRemote, kRemote, {"route"}},
      {"redirect-gateway keeps its def1 form",
       "redirect-gateway def1 ipv6\nredirect-gateway !ipv4\nredirect-gateway def1 bypass-dns\n"
       "redirect-gateway def1 bypass-dhcp\n" + kRemote,
       "redirect-gateway def1 ipv6\n" + kRemote, {"redirect-gateway"}},
      {"a pull filter that accepts goes", "pull-filter accept \"route \"\npull-filter ignore \"ping\"\n" + kRemote,
       "pull-filter ignore \"ping\"\n" + kRemote, {"pull-filter"}},
      {"stray key material is named as unrecognised only", "6e35b2aa01\nMIIBIjANBgkq\n" + kRemote, kRemote,
       {Sanitizer::kUnrecognisedName}},
      {"a full client profile stays byte for byte",
       "client\r\ndev tun\r\nproto udp\r\nremote a.example 1194\r\nremote b.example 443 tcp\r\nnobind\r\n"
       "remote-cert-tls server\r\nverify-x509-name server.example name\r\nconnect-retry 1 5\r\nauth-user-pass\r\n"
       "cipher AES-256-GCM\r\ndata-ciphers AES-256-GCM:CHACHA20-POLY1305\r\nauth SHA256\r\nkey-direction 1\r\n"
       "compress lz4-v2\r\nkeepalive 10 60\r\nverb 3\r\npull-filter ignore \"dhcp-option DNS6\"\r\n"
       "<tls-crypt>\r\nkey\r\n</tls-crypt>\r\n",
       "client\r\ndev tun\r\nproto udp\r\nremote a.example 1194\r\nremote b.example 443 tcp\r\nnobind\r\n"
       "remote-cert-tls server\r\nverify-x509-name server.example name\r\nconnect-retry 1 5\r\nauth-user-pass\r\n"
       "cipher AES-256-GCM\r\ndata-ciphers AES-256-GCM:CHACHA20-POLY1305\r\nauth SHA256\r\nkey-direction 1\r\n"
       "compress lz4-v2\r\nkeepalive 10 60\r\nverb 3\r\npull-filter ignore \"dhcp-option DNS6\"\r\n"
       "<tls-crypt>\r\nkey\r\n</tls-crypt>\r\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = Sanitizer::sanitize(c.input);
    // Ruled out first, since a refused profile has an empty text and the comparisons below would
    // fail without telling why.
    ASSERT_FALSE(r.refusal) << *r.refusal;
    EXPECT_EQ(r.text, c.expected);
    EXPECT_EQ(r.dropped, c.dropped);
  }
  // Three remote lines stand in the text, but the one inside <connection> goes with its block, so
  // 2 are counted.
  EXPECT_EQ(Sanitizer::sanitize("remote a 1\n<connection>\nremote b 1\n</connection>\nremote c 1").remotes, 2);
}

// Dropping single lines is not enough for these profiles, so nothing of them is returned. Either
// the text could be cut into other lines or names than the sanitiser sees, as with NUL bytes and
// over-long lines, or no remote is left outside the blocks to connect to.
TEST(OpenVpnProfileSanitizer, RefusesProfilesOpenVpnWouldReadDifferently) {
  // A comment sign, 300 blanks and then a directive. openvpn reads a line in pieces of limited
  // length, so the tail could arrive as a line of its own, no longer behind the "#".
  const std::string padded = "#" + std::string(300, ' ') + "plugin /tmp/evil.so";
  // The length limit is met from both sides. A "#" with 254 more bytes makes 255 without a line
  // feed and is refused here; the check after the loop has one byte less plus a line feed and is
  // accepted.
  const struct {
    const char* what;
    // Inputs with a NUL byte are built with their length, or they would end at it: "daemon", the
    // NUL, "x" and the line feed make 9.
    std::string input;
    // Only the beginning of the message is compared, so the details after it can change without
    // touching the table.
    std::string refusalStart;
  } cases[] = {
      {"NUL inside a name", std::string("daemon\0x\n", 9) + kRemote, "The VPN profile is not a text file"},
      {"NUL in a padded comment", std::string("# x\0", 4) + std::string(250, ' ') + "plugin /x\n" + kRemote,
       "The VPN profile is not a text file"},
      {"a comment line longer than 255 bytes", padded + "\n" + kRemote, "The VPN profile has a line longer"},
      {"a closing tag line longer than 255 bytes", "<ca>\nx\n</ca>" + std::string(260, ' ') + "\nup /x\n" + kRemote,
       "The VPN profile has a line longer"},
      {"the longest line without its line feed", kRemote + "\n#" + std::string(254, 'x'),
       "The VPN profile has a line longer"},
      {"not UTF-8", "client\n\xff\xfe\n" + kRemote, "The VPN profile is not a text file"},
      {"empty", "", "The VPN profile is empty"},
      {"only blanks", " \r\n\t\n", "The VPN profile is empty"},
      {"no remote", "client\ndev tun\n", "The VPN profile names no server"},
      {"the only remote inside a dropped block", "<connection>\nremote a 1\n</connection>\n",
       "The VPN profile names no server"},
      {"the only remote inside a data block", "<ca>\nremote a 1\n</ca>\n", "The VPN profile names no server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = Sanitizer::sanitize(c.input);
    // Fatal, because the next line dereferences the refusal.
    ASSERT_TRUE(r.refusal);
    EXPECT_TRUE(r.refusal->starts_with(c.refusalStart)) << *r.refusal;
    // A refusal must not come with a partly filtered text that a caller could go on to use.
    EXPECT_EQ(r.text, "");
  }
  // 254 bytes and a line feed are read in one piece.
  EXPECT_FALSE(Sanitizer::sanitize(kRemote + "\n#" + std::string(253, 'x') + "\n").refusal);
}

// Builds random profiles line by line out of pieces that matter to openvpn's
// reader; NUL bytes and long runs are rare so that most profiles are read.
std::string randomProfile(std::mt19937& rng) {
  // Whole options and tags stand beside single quotes, backslashes and brackets. Pieces are joined
  // without a separator, so quoted, escaped and broken names arise that a list of finished lines
  // would not contain.
  static const std::vector<std::string> pieces = {
      "remote", "remote a 1", "plugin", "up", "client", "ca", "auth-user-pass", "genkey", "config", "cd", "daemon",
      "verb", "<ca>", "</ca>", "<connection>", "</connection>", "<auth-user-pass>", "</auth-user-pass>", "<up>",
      "</up>", "\"", "'", "\\", "\\ ", "#", ";", " ", "\t", "\r", "--", "<", ">", "/", kBom, "x", "1194", "/tmp/f",
      "\"<ca>\"", "\"plugin\""};
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  // Each piece has a chance of 1 in 400 of being a NUL byte and the same of being a run of 120
  // letters. The longest other piece has 17 bytes, so a line of six with one run has at most 120 +
  // 5 * 17 = 205; passing the length limit takes two runs or more.
  std::uniform_int_distribution<int> lines(1, 25), perLine(0, 6), rare(0, 399);
  std::string out;
  for (int l = lines(rng); l > 0; --l) {
    for (int n = perLine(rng); n > 0; --n) {
      const int r = rare(rng);
      if (r == 0) out += '\0';
      else if (r == 1) out += std::string(120, 'a');
      else out += pieces[pick(rng)];
    }
    // Added even when no piece was drawn, so empty lines occur as well.
    out += '\n';
  }
  return out;
}

// Cuts at line feeds only and leaves carriage returns in the lines, since the caller compares
// bytes. What follows the last line feed is added even when empty: "a\n" gives "a" and "", and an
// empty text gives one empty line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // nl gets its value in the condition, before the body and the step read it.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  lines.push_back(text.substr(start));
  return lines;
}

// Checks each accepted profile in three ways: its lines against the input, a second pass through
// the sanitiser, and a small reader written out below. That reader shares only tokenize and the
// two lists with the sanitiser and follows blocks by itself, so a mistake in the block handling
// would show.
TEST(OpenVpnProfileSanitizer, RandomProfilesKeepOnlyInputLinesAndAllowedOptions) {
  // The fixed seed gives the same numbers on each run, so a failing profile can be met again.
  std::mt19937 rng(20261214);
  const auto allowed = Sanitizer::allowedDirectives();
  const auto blocks = Sanitizer::allowedBlocks();
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string input = randomProfile(rng);
    const auto r = Sanitizer::sanitize(input);
    if (r.refusal) {
      ASSERT_EQ(r.text, "");
      continue;
    }
    ++accepted;
    // Every output line is an input line, in the input's order.
    const auto in = splitLines(input), out = splitLines(r.text);
    auto at = in.begin();
    for (const auto& line : out) {
      // The search goes on behind the previous match, and taking the earliest fit each time is
      // enough to tell whether the output is a subsequence of the input: lines a, b, a allow a, a
      // but not b, b.
      at = std::find(at, in.end(), line);
      // Has to stop the test before the step below, because moving an end iterator further is
      // undefined.
      ASSERT_NE(at, in.end()) << "invented line in output of: " << input;
      ++at;
    }
    // Reading the output again finds nothing to drop and only allowed names.
    const auto again = Sanitizer::sanitize(r.text);
    // The second pass must be a no-op. If it dropped or refused something, taking lines out the
    // first time would have changed how the remaining ones read, for example by leaving a block
    // open.
    ASSERT_FALSE(again.refusal);
    ASSERT_EQ(again.text, r.text) << input;
    ASSERT_TRUE(again.dropped.empty()) << input;
    bool inBlock = false;
    std::string close;
    for (std::size_t n = 0; n < out.size(); ++n) {
      std::string line = out[n];
      if (inBlock) {
        // Same end rule as in the table above: blanks are skipped and only the beginning is
        // compared, so more text may follow the tag. Other lines in a block are data and are not
        // held against the list of options.
        const auto first = line.find_first_not_of(" \t\r\v\f");
        if (first != std::string::npos && line.compare(first, close.size(), close) == 0) inBlock = false;
        continue;
      }
      // The mark is removed from the first line only; further down it is part of the name and has
      // to fail the check against the list.
      if (n == 0 && line.starts_with(kBom)) line.erase(0, 3);
      auto tokens = Sanitizer::tokenize(line);
      // A line that cannot be parsed should have been dropped, so each kept line outside a block
      // must give tokens.
      ASSERT_TRUE(tokens) << line;
      // Blank lines and comments parse to no tokens and carry no option to check.
      if (tokens->empty()) continue;
      std::string name = (*tokens)[0];
      if (name.starts_with("--")) name.erase(0, 2);
      // A tag opens a block only when it stands alone. Something like "<ca> x" would go on to the
      // option check below and fail there.
      if (tokens->size() == 1 && name.size() >= 2 && name.front() == '<' && name.back() == '>') {
        const std::string tag = name.substr(1, name.size() - 2);
        ASSERT_NE(std::find(blocks.begin(), blocks.end(), tag), blocks.end()) << tag;
        inBlock = true;
        // Built from the tag without its brackets: "<ca>" gives "ca" and then "</ca>", so the
        // closing tag of another block does not end this one.
        close = "</" + tag + ">";
        continue;
      }
      ASSERT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end()) << name << " in: " << input;
      // With an argument this option names a file to read the login from, so only the bare form
      // may be left.
      if (name == "auth-user-pass") { ASSERT_EQ(tokens->size(), 1u); }
    }
  }
  // The generator reaches both outcomes often.
  EXPECT_GT(accepted, 500);
}

}  // namespace
}  // namespace nelvo
