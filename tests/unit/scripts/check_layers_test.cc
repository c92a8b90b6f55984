// The layer check on a small tree of its own: which includes and catches it
// reports, with which file and line, and what it lets through.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nelvo {
namespace {

namespace fs = std::filesystem;

// This file sits at tests/unit/scripts/ of the repository.
fs::path checkLayersRepositoryRoot() { return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path(); }

// The starting status of -1 remains when the script could not be started. It matches neither 0 for
// a passing tree nor 1 for a reported offence, so such a run cannot be mistaken for a result.
struct LayerCheckRun {
  int status = -1;
  std::string output;
};

// A throwaway repository under /tmp holding a copy of the real script and a few headers. It owns
// its directory: the constructor makes it and the destructor removes it.
class LayerCheckTree {
 public:
  LayerCheckTree() {
    // mkdtemp() replaces the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/nelvo-check-layers-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "scripts");
    // run() neither passes a directory nor changes the current one, so the place of this copy is
    // all that points the script at the small tree. A failed copy throws.
    fs::copy_file(checkLayersRepositoryRoot() / "scripts" / "check_layers.sh", root_ / "scripts" / "check_layers.sh");
    // Headers the includes below resolve to.
    write("app/app_services.h", "#pragma once\n");
    write("app/ui/screens/home.h", "#pragma once\n");
    write("app/core/models/row.h", "#pragma once\n");
    write("platform/io/files.h", "#pragma once\n");
  }
  ~LayerCheckTree() {
    // The overload with an error code does not throw, which matters in a destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Creates missing parent folders and replaces a file that is already there. The stream is a
  // temporary, so it is flushed and closed by the end of the statement and the script sees the
  // whole text.
  void write(const std::string& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << text;
  }

  LayerCheckRun run() const {
    LayerCheckRun result;
    // Error output is merged into the pipe, so a check for empty output covers both streams.
    const std::string command = "bash '" + (root_ / "scripts" / "check_layers.sh").string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 512> chunk{};
    while (fgets(chunk.data(), chunk.size(), pipe)) result.output += chunk.data();
    // pclose() gives a wait status, not the exit code: on Linux an exit code of 1 arrives as 256
    // and has to be unpacked. A script ended by a signal is reported as -1.
    const int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
  }

 private:
  fs::path root_;
};

TEST(CheckLayers, ReportsEachOffenceWithItsFileAndLine) {
  struct Case {
    const char* file;
    const char* text;
    const char* reported;  // empty: the tree passes
  } cases[] = {
      {"app/core/a.cc", "#include \"core/models/row.h\"\n#include \"ui/screens/home.h\"\n",
       "app/core/a.cc:2: app/core/ includes app/ui/ (ui/screens/home.h)"},
      {"app/core/b.h", "#pragma once\n#include \"app_services.h\"\n",
       "app/core/b.h:2: app/core/ includes the app root (app_services.h)"},
      {"app/core/deep/c.cc", "\n\n  #  include \"app/ui/screens/home.h\"\n",
       "app/core/deep/c.cc:3: app/core/ includes app/ui/ (app/ui/screens/home.h)"},
      {"platform/io/d.cc", "#include \"platform/io/files.h\"\n#include \"core/models/row.h\"\n",
       "platform/io/d.cc:2: platform/ includes app/ (core/models/row.h)"},
      {"app/ui/e.cc", "void f() {\n  try {\n    g();\n  } catch (...) {\n  }\n}\n",
       "app/ui/e.cc:4: empty catch without a comment saying why"},
      {"platform/io/f.cc", "void f() { try { g(); } catch (const std::exception&) {} }\n",
       "platform/io/f.cc:1: empty catch without a comment saying why"},
      // What passes: a catch that says why, ui and root includes outside
      // core, a header of the same name next to the including file.
      {"app/core/g.cc", "void f() {\n  try {\n    g();\n  } catch (...) {\n    // Gone already.\n  }\n}\n", ""},
      {"app/ui/h.cc", "#include \"app_services.h\"\n#include \"ui/screens/home.h\"\n", ""},
      {"app/core/i/j.cc", "#include \"k.h\"\n", ""},
  };
  for (const auto& c : cases) {
    // A new tree for each row, since an offence left over from one would make the next fail.
    LayerCheckTree tree;
    // Sits beside the j.cc case, whose plain "k.h" must resolve to its neighbour. It is present in
    // the other rows too and must cause no report there.
    tree.write("app/core/i/k.h", "#pragma once\n");
    tree.write(c.file, c.text);
    const LayerCheckRun run = tree.run();
    if (std::string(c.reported).empty()) {
      EXPECT_EQ(run.status, 0) << c.file << "\n" << run.output;
      // A passing tree must also be silent, so stray warnings from the script count as failures.
      EXPECT_EQ(run.output, "") << c.file;
    } else {
      EXPECT_EQ(run.status, 1) << c.file << "\n" << run.output;
      // The newline added to the expected text ties it to the end of an output line, so a message
      // with extra words after it does not match.
      EXPECT_NE(run.output.find(std::string(c.reported) + "\n"), std::string::npos) << run.output;
    }
  }
}

// Builds a function of exactly the given length: the head, lines - 2 body lines and the closing
// brace, so 101 gives 99 body lines. Each body line has a closing brace in a string and an opening
// one in a comment. A count that took them for code would see the function end at its first body
// line.
std::string functionOfLines(const std::string& head, int lines) {
  std::string text = head + " {\n";
  for (int i = 0; i < lines - 2; ++i) text += "  step(\"}\");  // {\n";
  return text + "}\n";
}

// Builds exactly count lines of plain declarations, to reach the file length limit without any
// function.
std::string linesOf(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "int v" + std::to_string(i) + " = 0;\n";
  return text;
}

TEST(CheckLayers, ReportsTheLocatorOutsideTheUiRootLongFunctionsAndFilesAndTestsAwayFromTheirSource) {
  // The lengths sit on either side of the limits: 100 lines pass and 101 are reported, and a file
  // of 801 is one too many. The table of 122 lines passes because its braces enclose data. The
  // constructor with x{1} shows that braces in an initializer are not taken for the body.
  struct Case {
    const char* file;
    std::string text;
    const char* reported;  // empty: the tree passes
  } cases[] = {
      {"app/ui/screens/a.cc", "void f() {\n  auto& s = AppServices::current();\n}\n",
       "app/ui/screens/a.cc:2: AppServices::current() outside the ui root (app/nelvo_vpn_app.cc)"},
      {"app/nelvo_vpn_app.cc", "void f() { auto& s = AppServices::current(); }\n", ""},
      {"app/ui/b.cc", "// AppServices::current() is named here only in words.\n", ""},
      {"app/app_services.h", "#pragma once\n#include \"ui/screens/home.h\"\n",
       "app/app_services.h:2: the composition root includes a ui header (ui/screens/home.h)"},
      {"app/core/c.cc", "namespace nelvo {\n" + functionOfLines("void Thing::run(int a)", 101) + "}\n",
       "app/core/c.cc:2: function Thing::run has 101 lines (at most 100)"},
      {"platform/ui/d.cc", "struct S {\n  " + functionOfLines("S() : x{1}", 101) + "  int x;\n};\n",
       "platform/ui/d.cc:2: function S has 101 lines (at most 100)"},
      {"app/core/e.cc", functionOfLines("void run()", 100), ""},
      {"app/core/f.cc", "const int table[] = {\n" + linesOf(120) + "};\n" + linesOf(10), ""},
      {"app/core/g.cc", linesOf(801), "app/core/g.cc: 801 lines (at most 800)"},
      {"tests/unit/core/models/gone_test.cc", "\n",
       "tests/unit/core/models/gone_test.cc: a test that mirrors no source (looked in app/core/models/)"},
      {"tests/unit/core/models/row_test.cc", "\n", ""},
      {"tests/integration/core/models/row_kill_test.cc", "\n", ""},
      {"tests/unit/platform/io/files_test.cc", "\n", ""},
      {"tests/ui/fakes/harness_test.cc", "\n", ""},
      {"tests/ui/programs/anything_test.cc", "\n", ""},
  };
  for (const auto& c : cases) {
    LayerCheckTree tree;
    // The source that the tests/ui/fakes/harness_test.cc row mirrors; without it that row would be
    // an offence.
    tree.write("tests/fakes/harness.h", "#pragma once\n");
    tree.write(c.file, c.text);
    const LayerCheckRun run = tree.run();
    if (std::string(c.reported).empty()) {
      EXPECT_EQ(run.status, 0) << c.file << "\n" << run.output;
    } else {
      EXPECT_EQ(run.status, 1) << c.file << "\n" << run.output;
      EXPECT_NE(run.output.find(std::string(c.reported) + "\n"), std::string::npos) << run.output;
    }
  }
}

TEST(CheckLayers, AllowListLetsEachKindOfKnownOffenceThrough) {
  LayerCheckTree tree;
  // Two offences of different kinds in one file, each needing a line of its own in the list.
  tree.write("app/ui/a.cc", "void f() { AppServices::current(); }\n" + functionOfLines("void Big::run()", 120));
  tree.write("tests/unit/core/gone_test.cc", "\n");
  tree.write("app/core/g.cc", linesOf(900));
  // A line is the file, a colon and a key, then two spaces and the reason. The key is the call,
  // the function's name with parentheses, or the word "lines" or "mirror", depending on the kind
  // of offence.
  tree.write("scripts/check_layers.allow",
             "app/ui/a.cc:AppServices::current()  takes its services through its inputs next\n"
             "app/ui/a.cc:Big::run()  to be split by step\n"
             "app/core/g.cc:lines  a table\n"
             "tests/unit/core/gone_test.cc:mirror  its source moves next\n");
  const LayerCheckRun run = tree.run();
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST(CheckLayers, AllowListLetsAListedIncludeThroughAndReportsAStaleLine) {
  LayerCheckTree tree;
  tree.write("app/core/a.cc", "#include \"ui/screens/home.h\"\n");
  // The line starting with # is skipped and not taken for an entry.
  tree.write("scripts/check_layers.allow",
             "# comment line\napp/core/a.cc:ui/screens/home.h  waits for its interface\n");
  LayerCheckRun run = tree.run();
  EXPECT_EQ(run.status, 0) << run.output;

  // Replaces the file so that the include is gone while its entry stays. The tree now has no
  // offence left, so the exit status of 1 comes from the unused entry alone, which keeps the list
  // from outliving what it excuses.
  tree.write("app/core/a.cc", "\n");
  run = tree.run();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("check_layers.allow: app/core/a.cc:ui/screens/home.h no longer occurs"), std::string::npos)
      << run.output;
}

}  // namespace
}  // namespace nelvo
