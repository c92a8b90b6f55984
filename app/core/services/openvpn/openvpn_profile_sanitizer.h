#pragma once
// Keeps from a profile that the service hands out only the client options a
// service profile needs, read exactly the way openvpn reads its configuration
// file: a byte-order mark before the first line, blanks, backslash escapes,
// double and single quotes that end a token, "#" and ";" comments, a leading
// "--", and inline blocks opened by a line that holds one token "<tag>" and
// closed by the first line that begins (after blanks) with "</tag>".
//
// Everything else is dropped: scripts, plugins, anything that names a file to
// read or write, a file path where an inline block is expected, routes that
// leave the tunnel (a gateway other than the tunnel's, host routes to the
// profile's own servers included), "redirect-gateway" flags that route
// around the tunnel, lines openvpn could not parse, a line that goes on after
// a carriage return, and an inline block that is never closed. Kept lines
// stay byte for byte and in order.
//
// openvpn reads a profile in pieces of at most 255 bytes and stops a line at
// a NUL byte, so a longer line or a NUL would let a piece be read as a
// directive the sanitiser never saw: such a profile is refused whole.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nelvo {

class OpenVpnProfileSanitizer {
 public:
  // A line (its line feed included) openvpn reads in one piece.
  static constexpr std::size_t kMaxLineBytes = 255;

  struct Result {
    // Why the whole profile is refused (nothing of it may reach openvpn).
    std::optional<std::string> refusal;
    // The kept lines joined by line feeds.
    std::string text;
    // Names of dropped directives and blocks, each once, in order of first
    // appearance; names that are no openvpn option are given as
    // kUnrecognisedName (a profile's other text never reaches a log).
    std::vector<std::string> dropped;
    // "remote" directives kept.
    int remotes = 0;
  };

  static constexpr const char* kUnrecognisedName = "(unrecognised directive)";

  static Result sanitize(std::string_view profile);

  // The options kept as directive lines, and the inline blocks kept.
  static std::span<const std::string_view> allowedDirectives();
  static std::span<const std::string_view> allowedBlocks();

  // One line split into tokens as openvpn's option parser does (comments,
  // quotes, backslash escapes); none when openvpn would reject the line.
  static std::optional<std::vector<std::string>> tokenize(std::string_view line);
};

}  // namespace nelvo
