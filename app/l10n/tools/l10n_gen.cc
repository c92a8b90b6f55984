// Build-time generator of the message catalogue.
//
// Reads the key list (keys.txt) and one message file per language
// (messages_<lang>.txt), checks that every language defines exactly the keys
// of the list with exactly their placeholders, and writes:
//   app_localizations.h         the AppLocalizations interface (what callers include)
//   app_localizations_languages.h the six implementations, one class per language
//   app_localizations_<lang>.cc the texts of one language
//   app_localizations_keys.h/.cc the key list with a by-index caller (tests, tools)
// Any fault in the sources fails the build with "file:line: reason".
//
// Usage: nelvo_l10n_gen <keys.txt> <messages dir> <output dir>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kLanguages = {"ar", "de", "en", "es", "fr", "ru"};

struct Param {
  std::string name;
  bool isInteger = false;
};

struct Key {
  std::string name;
  std::string accessor;  // name, or name + "_" where the name is a C++ keyword
  std::vector<Param> params;
  bool parameterised = false;
  int line = 0;
};

// A template piece: constant text, or the index of a parameter.
struct Piece {
  std::string text;
  int param = -1;
};

struct Text {
  std::vector<Piece> pieces;
  std::string raw;  // unescaped text with {placeholders}
  int line = 0;
};

std::vector<std::string> g_errors;

void fail(const std::string& file, int line, const std::string& what) {
  g_errors.push_back(file + ":" + std::to_string(line) + ": " + what);
}

const std::set<std::string>& cppKeywords() {
  static const std::set<std::string> words = {
      "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case",
      "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const",
      "consteval", "constexpr", "constinit", "const_cast", "continue", "co_await", "co_return",
      "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast", "else", "enum",
      "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int",
      "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq", "nullptr", "operator", "or",
      "or_eq", "private", "protected", "public", "register", "reinterpret_cast", "requires", "return",
      "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct", "switch",
      "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename",
      "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
      // Names the generated classes use themselves.
      "localeName", "forLocale", "delegate", "supportedLocales", "out"};
  return words;
}

bool isIdentifier(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool isLowerCamel(const std::string& s) {
  return isIdentifier(s) && std::islower(static_cast<unsigned char>(s[0])) &&
         s.find('_') == std::string::npos;
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

bool validUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    if (c < 0x80) {
      n = 0;
    } else if ((c >> 5) == 0x6) {
      n = 1;
    } else if ((c >> 4) == 0xE) {
      n = 2;
    } else if ((c >> 3) == 0x1E) {
      n = 3;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    }
    i += n + 1;
  }
  return true;
}

std::vector<std::string> readLines(const std::filesystem::path& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  ok = static_cast<bool>(in);
  if (!ok) return lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (!lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0) lines[0].erase(0, 3);
  return lines;
}

std::vector<Key> readKeys(const std::filesystem::path& path) {
  std::vector<Key> keys;
  bool ok = false;
  auto lines = readLines(path, ok);
  const std::string file = path.string();
  if (!ok) {
    fail(file, 0, "cannot read the key list");
    return keys;
  }
  std::set<std::string> seen;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int lineNo = static_cast<int>(i) + 1;
    std::string line = trim(lines[i]);
    if (line.empty() || line[0] == '#') continue;
    Key key;
    key.line = lineNo;
    auto open = line.find('(');
    if (open == std::string::npos) {
      key.name = line;
    } else {
      if (line.back() != ')') {
        fail(file, lineNo, "parameter list must end with ')'");
        continue;
      }
      key.name = trim(line.substr(0, open));
      key.parameterised = true;
      std::string inner = line.substr(open + 1, line.size() - open - 2);
      std::stringstream ss(inner);
      std::string item;
      std::set<std::string> names;
      while (std::getline(ss, item, ',')) {
        Param p;
        auto colon = item.find(':');
        p.name = trim(item.substr(0, colon));
        if (colon != std::string::npos) {
          std::string type = trim(item.substr(colon + 1));
          if (type == "int") {
            p.isInteger = true;
          } else if (type != "text") {
            fail(file, lineNo, "unknown parameter type '" + type + "' (use int or text)");
          }
        }
        if (!isIdentifier(p.name) || cppKeywords().count(p.name)) {
          fail(file, lineNo, "bad parameter name '" + p.name + "'");
        }
        if (!names.insert(p.name).second) fail(file, lineNo, "parameter '" + p.name + "' repeated");
        key.params.push_back(p);
      }
      if (key.params.empty()) fail(file, lineNo, "empty parameter list");
    }
    if (!isLowerCamel(key.name)) {
      fail(file, lineNo, "key '" + key.name + "' is not lower camel case");
      continue;
    }
    if (!seen.insert(key.name).second) {
      fail(file, lineNo, "key '" + key.name + "' listed twice");
      continue;
    }
    key.accessor = cppKeywords().count(key.name) ? key.name + "_" : key.name;
    keys.push_back(key);
  }
  if (keys.empty()) fail(file, 0, "no keys");
  return keys;
}

// Unescapes a message text: \n line break, \t tab, \\ backslash, \s space.
// Unescaped blanks at either end are not part of the text.
bool unescape(const std::string& in, std::string& out, std::string& why) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 1 >= in.size()) {
      why = "text ends with a lone backslash";
      return false;
    }
    char n = in[++i];
    switch (n) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case 's': out += ' '; break;
      default:
        why = std::string("unknown escape \\") + n;
        return false;
    }
  }
  return true;
}

// Splits a text into constant pieces and {placeholder} slots. A brace that
// does not enclose an identifier is ordinary text.
std::vector<Piece> splitPlaceholders(const std::string& text, const Key& key,
                                     std::vector<std::string>& unknown) {
  std::vector<Piece> pieces;
  std::string current;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      auto close = text.find('}', i + 1);
      if (close != std::string::npos) {
        std::string name = text.substr(i + 1, close - i - 1);
        if (isIdentifier(name)) {
          int index = -1;
          for (size_t p = 0; p < key.params.size(); ++p) {
            if (key.params[p].name == name) index = static_cast<int>(p);
          }
          if (index < 0) {
            unknown.push_back(name);
          } else {
            if (!current.empty()) pieces.push_back(Piece{current, -1});
            current.clear();
            pieces.push_back(Piece{"", index});
          }
          i = close + 1;
          continue;
        }
      }
    }
    current += text[i++];
  }
  if (!current.empty()) pieces.push_back(Piece{current, -1});
  return pieces;
}

std::map<std::string, Text> readMessages(const std::filesystem::path& path, const std::vector<Key>& keys) {
  std::map<std::string, Text> texts;
  bool ok = false;
  auto lines = readLines(path, ok);
  const std::string file = path.string();
  if (!ok) {
    fail(file, 0, "cannot read the message file");
    return texts;
  }
  std::map<std::string, const Key*> byName;
  for (const auto& k : keys) byName[k.name] = &k;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int lineNo = static_cast<int>(i) + 1;
    const std::string& rawLine = lines[i];
    std::string line = trim(rawLine);
    if (line.empty() || line[0] == '#') continue;
    if (!validUtf8(rawLine)) {
      fail(file, lineNo, "not valid UTF-8");
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos) {
      fail(file, lineNo, "expected 'key = text'");
      continue;
    }
    std::string name = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    auto it = byName.find(name);
    if (it == byName.end()) {
      fail(file, lineNo, "unknown key '" + name + "'");
      continue;
    }
    if (texts.count(name)) {
      fail(file, lineNo, "key '" + name + "' defined twice (first on line " +
                             std::to_string(texts[name].line) + ")");
      continue;
    }
    Text t;
    t.line = lineNo;
    std::string why;
    if (!unescape(value, t.raw, why)) {
      fail(file, lineNo, why);
      continue;
    }
    if (t.raw.empty()) {
      fail(file, lineNo, "empty text for '" + name + "'");
      continue;
    }
    const Key& key = *it->second;
    std::vector<std::string> unknown;
    t.pieces = splitPlaceholders(t.raw, key, unknown);
    for (const auto& u : unknown) {
      fail(file, lineNo, "'" + name + "' has no parameter {" + u + "}");
    }
    std::vector<int> uses(key.params.size(), 0);
    for (const auto& p : t.pieces) {
      if (p.param >= 0) ++uses[static_cast<size_t>(p.param)];
    }
    for (size_t p = 0; p < key.params.size(); ++p) {
      if (uses[p] != 1) {
        fail(file, lineNo, "'" + name + "' must use {" + key.params[p].name + "} exactly once, uses it " +
                               std::to_string(uses[p]) + " times");
      }
    }
    texts[name] = t;
  }
  for (const auto& k : keys) {
    if (!texts.count(k.name)) fail(file, 0, "missing key '" + k.name + "'");
  }
  return texts;
}

// A C++ string literal; every byte outside printable ASCII as an octal escape.
std::string literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '?') {
      out += "\\?";  // no trigraphs
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

// A text for a comment: one line, no comment terminators.
std::string commentText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  std::string::size_type pos;
  while ((pos = out.find("*/")) != std::string::npos) out.replace(pos, 2, "* /");
  if (out.size() > 150) {
    out.resize(147);
    // Do not leave half a UTF-8 sequence behind.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80)) out.pop_back();
    out += "...";
  }
  // A trailing backslash would continue the comment onto the next line.
  if (!out.empty() && out.back() == '\\') out += " .";
  return out;
}

std::string className(const std::string& lang) {
  std::string c = lang;
  c[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(c[0])));
  return "AppLocalizations" + c;
}

std::string signature(const Key& k, const std::string& qualifier) {
  std::string s = "std::string " + qualifier + k.accessor + "(";
  for (size_t i = 0; i < k.params.size(); ++i) {
    if (i) s += ", ";
    s += (k.params[i].isInteger ? "std::int64_t " : "std::string_view ") + k.params[i].name;
  }
  return s + ") const";
}

bool writeIfChanged(const std::filesystem::path& path, const std::string& content) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      if (ss.str() == content) return true;
    }
  }
  auto tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << content;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

std::string header(const std::vector<Key>& keys, const std::map<std::string, Text>& english) {
  std::ostringstream o;
  o << "// Generated from app/l10n/keys.txt and app/l10n/messages_*.txt. Do not edit.\n"
       "#pragma once\n\n"
       "#include <cstdint>\n#include <string>\n#include <string_view>\n#include <vector>\n\n"
       "namespace nelvo {\n\n"
       "class AppLocalizationsDelegate;\n\n"
       "// The message catalogue: one accessor per message key. Implementations hold\n"
       "// no state; every accessor returns a fresh text.\n"
       "class AppLocalizations {\n"
       " public:\n"
       "  virtual ~AppLocalizations() = default;\n\n"
       "  // Language code of this catalogue: \"ar\", \"de\", \"en\", \"es\", \"fr\" or \"ru\".\n"
       "  virtual std::string_view localeName() const = 0;\n\n"
       "  // The shared catalogue for a locale (\"de\", \"de_AT\", \"en-GB\", \"ru_RU.UTF-8\");\n"
       "  // throws UnsupportedLocaleError for any other language.\n"
       "  static const AppLocalizations& forLocale(std::string_view locale);\n\n"
       "  // The locales with a catalogue, in lookup order.\n"
       "  static const std::vector<std::string>& supportedLocales();\n\n"
       "  static const AppLocalizationsDelegate delegate;\n\n";
  for (const auto& k : keys) {
    o << "  // en: " << commentText(english.at(k.name).raw) << "\n";
    o << "  virtual " << signature(k, "") << " = 0;\n";
  }
  o << "};\n\n}  // namespace nelvo\n";
  return o.str();
}

// The six implementations; only the lookup and the language sources need them.
std::string languagesHeader(const std::vector<Key>& keys) {
  std::ostringstream o;
  o << "// Generated from app/l10n/keys.txt. Do not edit.\n"
       "#pragma once\n\n"
       "#include \"l10n/app_localizations.h\"\n\n"
       "namespace nelvo {\n\n";
  for (const auto& lang : kLanguages) {
    std::string cls = className(lang);
    o << "class " << cls << " final : public AppLocalizations {\n public:\n"
      << "  std::string_view localeName() const override;\n";
    for (const auto& k : keys) o << "  " << signature(k, "") << " override;\n";
    o << "};\n\n";
  }
  o << "}  // namespace nelvo\n";
  return o.str();
}

std::string languageSource(const std::string& lang, const std::vector<Key>& keys,
                           const std::map<std::string, Text>& texts) {
  std::ostringstream o;
  std::string cls = className(lang);
  o << "// Generated from app/l10n/messages_" << lang << ".txt. Do not edit.\n"
    << "#include \"l10n/app_localizations_languages.h\"\n\n"
    << "namespace nelvo {\n\n"
    << "std::string_view " << cls << "::localeName() const { return \"" << lang << "\"; }\n\n";
  for (const auto& k : keys) {
    const Text& t = texts.at(k.name);
    if (!k.parameterised) {
      o << signature(k, cls + "::") << " { return " << literal(t.raw) << "; }\n";
      continue;
    }
    o << signature(k, cls + "::") << " {\n  std::string out;\n";
    for (const auto& p : t.pieces) {
      if (p.param < 0) {
        o << "  out += " << literal(p.text) << ";\n";
      } else {
        const Param& param = k.params[static_cast<size_t>(p.param)];
        if (param.isInteger) {
          o << "  out += std::to_string(" << param.name << ");\n";
        } else {
          o << "  out.append(" << param.name << ");\n";
        }
      }
    }
    o << "  return out;\n}\n";
  }
  o << "\n}  // namespace nelvo\n";
  return o.str();
}

std::string keysHeader() {
  return "// Generated from app/l10n/keys.txt. Do not edit.\n"
         "#pragma once\n\n"
         "#include <cstddef>\n#include <cstdint>\n#include <span>\n#include <string>\n"
         "#include <string_view>\n#include <variant>\n#include <vector>\n\n"
         "#include \"l10n/app_localizations.h\"\n\n"
         "namespace nelvo {\n\n"
         "struct L10nParam {\n  std::string_view name;\n  bool isInteger;\n};\n\n"
         "struct L10nKey {\n  std::string_view name;\n  std::span<const L10nParam> params;\n};\n\n"
         "// Every key of the catalogue, in catalogue order.\n"
         "std::span<const L10nKey> l10nCatalogueKeys();\n\n"
         "using L10nArgument = std::variant<std::int64_t, std::string>;\n\n"
         "// Calls the accessor of the key at `index` with `args` (one per parameter,\n"
         "// integers for integer parameters). Throws std::invalid_argument otherwise.\n"
         "std::string l10nInvoke(const AppLocalizations& catalogue, std::size_t index,\n"
         "                       const std::vector<L10nArgument>& args);\n\n"
         "}  // namespace nelvo\n";
}

std::string keysSource(const std::vector<Key>& keys) {
  std::ostringstream o;
  o << "// Generated from app/l10n/keys.txt. Do not edit.\n"
       "#include \"l10n/app_localizations_keys.h\"\n\n#include <stdexcept>\n\n"
       "namespace nelvo {\n\nnamespace {\n\n";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].params.empty()) continue;
    o << "constexpr L10nParam kParams" << i << "[] = {";
    for (const auto& p : keys[i].params) {
      o << "{\"" << p.name << "\", " << (p.isInteger ? "true" : "false") << "}, ";
    }
    o << "};\n";
  }
  // constexpr: the compiler lays the table out. Declared only const, it was
  // filled in by code that ran when the library loaded (a length count per
  // name, in code compiled for size), before the window's first frame.
  o << "\nconstexpr L10nKey kKeys[] = {\n";
  for (size_t i = 0; i < keys.size(); ++i) {
    o << "    {\"" << keys[i].name << "\", ";
    if (keys[i].params.empty()) {
      o << "{}";
    } else {
      o << "kParams" << i;
    }
    o << "},\n";
  }
  o << "};\n\n"
       "std::int64_t intArg(const std::vector<L10nArgument>& args, std::size_t i) {\n"
       "  if (const auto* v = std::get_if<std::int64_t>(&args.at(i))) return *v;\n"
       "  throw std::invalid_argument(\"argument \" + std::to_string(i) + \" must be an integer\");\n"
       "}\n\n"
       "std::string_view textArg(const std::vector<L10nArgument>& args, std::size_t i) {\n"
       "  if (const auto* v = std::get_if<std::string>(&args.at(i))) return *v;\n"
       "  throw std::invalid_argument(\"argument \" + std::to_string(i) + \" must be a text\");\n"
       "}\n\n"
       "}  // namespace\n\n"
       "std::span<const L10nKey> l10nCatalogueKeys() { return kKeys; }\n\n"
       "std::string l10nInvoke(const AppLocalizations& c, std::size_t index,\n"
       "                       const std::vector<L10nArgument>& args) {\n"
       "  if (index >= std::size(kKeys)) throw std::invalid_argument(\"no such key\");\n"
       "  if (args.size() != kKeys[index].params.size()) {\n"
       "    throw std::invalid_argument(\"wrong number of arguments for \" + std::string(kKeys[index].name));\n"
       "  }\n"
       "  switch (index) {\n";
  for (size_t i = 0; i < keys.size(); ++i) {
    o << "    case " << i << ": return c." << keys[i].accessor << "(";
    for (size_t p = 0; p < keys[i].params.size(); ++p) {
      if (p) o << ", ";
      o << (keys[i].params[p].isInteger ? "intArg" : "textArg") << "(args, " << p << ")";
    }
    o << ");\n";
  }
  o << "  }\n  throw std::invalid_argument(\"no such key\");\n}\n\n}  // namespace nelvo\n";
  return o.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: " << argv[0] << " <keys.txt> <messages dir> <output dir>\n";
    return 2;
  }
  const std::filesystem::path keysPath = argv[1];
  const std::filesystem::path messagesDir = argv[2];
  const std::filesystem::path outDir = argv[3];

  auto keys = readKeys(keysPath);
  std::map<std::string, std::map<std::string, Text>> texts;
  if (g_errors.empty()) {
    for (const auto& lang : kLanguages) {
      texts[lang] = readMessages(messagesDir / ("messages_" + lang + ".txt"), keys);
    }
  }
  if (!g_errors.empty()) {
    for (const auto& e : g_errors) std::cerr << e << "\n";
    std::cerr << "message catalogue: " << g_errors.size() << " error(s)\n";
    return 1;
  }

  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  bool ok = writeIfChanged(outDir / "app_localizations.h", header(keys, texts["en"])) &&
            writeIfChanged(outDir / "app_localizations_languages.h", languagesHeader(keys)) &&
            writeIfChanged(outDir / "app_localizations_keys.h", keysHeader()) &&
            writeIfChanged(outDir / "app_localizations_keys.cc", keysSource(keys));
  for (const auto& lang : kLanguages) {
    ok = ok && writeIfChanged(outDir / ("app_localizations_" + lang + ".cc"), languageSource(lang, keys, texts[lang]));
  }
  if (!ok) {
    std::cerr << "message catalogue: cannot write into " << outDir << "\n";
    return 1;
  }
  return 0;
}
