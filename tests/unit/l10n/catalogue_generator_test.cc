// The build step that turns the catalogue sources into C++ must refuse
// sources where a language misses a key, has an unknown key or uses other
// placeholders than the key list: those faults would otherwise show as a
// wrong or missing text on some screen in one language only.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace nelvo {
namespace {

namespace fs = std::filesystem;

// Starts from the running test program and not from the working directory, so the tests can be
// started from anywhere. It depends on the /proc file system of Linux.
fs::path generatorPath() {
  // The unit test program lives in <build>/tests, the generator in
  // <build>/app/l10n/tools.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  // The first parent_path() drops the program name and the second drops the tests directory, which
  // leaves <build>.
  return self.parent_path().parent_path() / "app" / "l10n" / "tools" / "nelvo_l10n_gen";
}

struct RunResult {
  // Stays -1 when the generator could not be started; run() then records a failure itself, so a
  // test that expects a nonzero status does not pass by accident.
  int exitStatus = -1;
  std::string errors;
};

// Keeps a consistent set of sources in memory. A test changes keys_ or messages_ and then calls
// run(), which writes them to a temporary directory and starts the generator on it.
class CatalogueGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/nelvo-l10n-gen-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "out");
    // One plain key and one with an integer and a text parameter, matched by the messages below.
    // Unchanged, these sources must be accepted.
    keys_ = "# test keys\nhello\ncount(count: int, name)\n";
    for (const std::string lang : {"ar", "de", "en", "es", "fr", "ru"}) {
      messages_[lang] = "hello = Hello " + lang + "\ncount = {count} items for {name}\n";
    }
  }

  void TearDown() override {
    // With an error code, remove_all reports a problem through ec instead of throwing out of the
    // cleanup.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  RunResult run() {
    // Each stream is a temporary that is closed at the end of its statement, so the files are
    // complete before the generator reads them.
    std::ofstream(dir_ / "keys.txt") << keys_;
    for (const auto& [lang, text] : messages_) std::ofstream(dir_ / ("messages_" + lang + ".txt")) << text;
    // The strings are kept in named variables because argv only stores pointers into them.
    const std::string gen = generatorPath().string();
    const std::string keys = (dir_ / "keys.txt").string();
    const std::string src = dir_.string();
    const std::string out = (dir_ / "out").string();
    const gchar* argv[] = {gen.c_str(), keys.c_str(), src.c_str(), out.c_str(), nullptr};
    gchar* err = nullptr;
    gint status = -1;
    GError* error = nullptr;
    RunResult result;
    // Waits for the generator to finish, discards its standard output and collects its standard
    // error in err, which has to be released with g_free.
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                      nullptr, &err, &status, &error)) {
      ADD_FAILURE() << "cannot run " << gen << ": " << (error ? error->message : "?");
      g_clear_error(&error);
      return result;
    }
    // Reduces the outcome to 0 or 1: a nonzero exit code and an end by signal both count as 1.
    result.exitStatus = g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
    result.errors = err ? err : "";
    g_free(err);
    return result;
  }

  fs::path dir_;
  std::string keys_;
  std::map<std::string, std::string> messages_;
};

TEST_F(CatalogueGeneratorTest, WritesTheCatalogueForConsistentSources) {
  ASSERT_TRUE(fs::exists(generatorPath())) << generatorPath();
  const auto result = run();
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  for (const std::string file : {"app_localizations.h", "app_localizations_keys.h", "app_localizations_keys.cc",
                                 "app_localizations_en.cc", "app_localizations_ru.cc"}) {
    EXPECT_TRUE(fs::exists(dir_ / "out" / file)) << file;
  }
  std::ifstream header(dir_ / "out" / "app_localizations.h");
  const std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
  // Shows how a key line becomes a method: "count(count: int, name)" gives an std::int64_t and a
  // std::string_view parameter, while a key without parameters gives a method without arguments.
  EXPECT_NE(text.find("virtual std::string count(std::int64_t count, std::string_view name) const = 0;"),
            std::string::npos);
  EXPECT_NE(text.find("virtual std::string hello() const = 0;"), std::string::npos);
}

TEST_F(CatalogueGeneratorTest, RefusesInconsistentSources) {
  struct Case {
    std::string name;
    std::string language;  // empty: change keys.txt
    std::string content;   // replaces the file; "<delete>" removes it
    // A part of the message that the generator must print to standard error, so a refusal for some
    // other reason does not pass.
    std::string expectedError;
  };
  const std::vector<Case> cases = {
      {"missing key", "de", "hello = Hallo\n", "missing key 'count'"},
      {"unknown key", "fr", "hello = Salut\ncount = {count} {name}\nbye = Au revoir\n", "unknown key 'bye'"},
      {"placeholder missing", "es", "hello = Hola\ncount = {count} elementos\n", "must use {name} exactly once"},
      {"placeholder twice", "ru", "hello = Привет\ncount = {count} {name} {name}\n", "must use {name} exactly once"},
      {"placeholder unknown", "ar", "hello = مرحبا\ncount = {count} {name} {other}\n", "has no parameter {other}"},
      {"placeholder in a plain text", "en", "hello = Hello {name}\ncount = {count} {name}\n",
       "has no parameter {name}"},
      {"key twice", "de", "hello = Hallo\nhello = Hallo\ncount = {count} {name}\n", "defined twice"},
      {"empty text", "de", "hello =\ncount = {count} {name}\n", "empty text"},
      {"unknown escape", "fr", "hello = Salut\\q\ncount = {count} {name}\n", "unknown escape"},
      {"not UTF-8", "fr", "hello = Salut \xff\ncount = {count} {name}\n", "not valid UTF-8"},
      {"no line form", "fr", "hello Salut\ncount = {count} {name}\n", "expected 'key = text'"},
      {"language file absent", "es", "<delete>", "cannot read the message file"},
      {"key listed twice", "", "hello\nhello\ncount(count: int, name)\n", "listed twice"},
      {"unknown parameter type", "", "hello\ncount(count: number, name)\n", "unknown parameter type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case with a new directory and the consistent sources, so only one fault is
    // present per run and no output of an earlier case can remain.
    TearDown();
    SetUp();
    if (c.language.empty()) {
      keys_ = c.content;
    } else if (c.content == "<delete>") {
      // run() writes one file per map entry, so without the entry this language has no message
      // file.
      messages_.erase(c.language);
      fs::remove(dir_ / ("messages_" + c.language + ".txt"));
    } else {
      messages_[c.language] = c.content;
    }
    const auto result = run();
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_NE(result.errors.find(c.expectedError), std::string::npos) << result.errors;
    // A refused run must not leave a header behind that a build could pick up.
    EXPECT_FALSE(fs::exists(dir_ / "out" / "app_localizations.h"));
  }
}

TEST_F(CatalogueGeneratorTest, EscapesAndBlanksReachTheGeneratedText) {
  messages_["en"] = "hello = \\sTwo\\nlines\\t\\\\ end\\s\ncount = {count} {name}\n";
  ASSERT_EQ(run().exitStatus, 0);
  std::ifstream source(dir_ / "out" / "app_localizations_en.cc");
  const std::string text((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
  // The generated literal writes the line break as \012, the tab as \011 and the backslash
  // doubled; the blanks from \s appear as plain spaces just inside the quotes.
  EXPECT_NE(text.find("return \" Two\\012lines\\011\\\\ end \";"), std::string::npos) << text;
}

}  // namespace
}  // namespace nelvo
