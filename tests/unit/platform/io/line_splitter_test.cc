/*
 * Feeds text in pieces to a splitter and compares the lines its callback receives. LF, CR and CRLF
 * each end one line, wherever the pieces are cut. Text after the last ending is held back until
 * finish(), so a caller has to call it after the last feed().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/io/line_splitter.h"

using nelvo::platform::LineSplitter;

namespace {

struct SplitCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
};

class LineSplitterTest : public testing::TestWithParam<SplitCase> {};

// A CR at the end of a chunk may be half of a CRLF, so the splitter has to carry that over to the
// next feed().
TEST_P(LineSplitterTest, CutsLinesAtEveryEndingAcrossChunks) {
  const auto& c = GetParam();
  std::vector<std::string> got;
  LineSplitter s([&](const std::string& l) { got.push_back(l); });
  for (const auto& chunk : c.chunks) s.feed(chunk);
  s.finish();
  EXPECT_EQ(got, c.lines);
}

// In "empty_lines" the endings read as LF, CR, CRLF, LF, which makes four empty lines.
INSTANTIATE_TEST_SUITE_P(
    Endings, LineSplitterTest,
    testing::Values(SplitCase{"lf", {"a\nb\n"}, {"a", "b"}}, SplitCase{"cr", {"a\rb\r"}, {"a", "b"}},
                    SplitCase{"crlf", {"a\r\nb\r\n"}, {"a", "b"}},
                    SplitCase{"mixed", {"one\rtwo\nthree\r\nfour"}, {"one", "two", "three", "four"}},
                    SplitCase{"final_line_without_ending", {"x\nlast"}, {"x", "last"}},
                    SplitCase{"crlf_split_between_chunks", {"a\r", "\nb\r", "\n"}, {"a", "b"}},
                    SplitCase{"line_split_between_chunks", {"hel", "lo\nwor", "ld"}, {"hello", "world"}},
                    // Two endings in a row are an empty line, whatever they are.
                    SplitCase{"empty_lines", {"\n\r\r\n\n"}, {"", "", "", ""}},
                    SplitCase{"lf_cr_is_two_endings", {"a\n\rb"}, {"a", "", "b"}},
                    SplitCase{"lone_lf_after_cr_chunk_with_text", {"a\r", "b\n"}, {"a", "b"}},
                    SplitCase{"nothing", {""}, {}}),
    [](const testing::TestParamInfo<SplitCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST(LineSplitterCallbackTest, FinishWithoutPendingTextDeliversNothing) {
  int calls = 0;
  LineSplitter s([&](const std::string&) { ++calls; });
  s.feed("done\r\n");
  EXPECT_EQ(calls, 1);
  // The line was delivered during feed(), so finish() must not deliver it again.
  EXPECT_FALSE(s.hasPending());
  s.finish();
  EXPECT_EQ(calls, 1);
}

}  // namespace
