// The signature list around the matcher: reading a file into the box's form, joining lines back,
// the traps check, and how paths with control bytes are shown. Portable.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/shell_quote.h"
#include "engine/match/signature_check.h"
#include "engine/match/signatures.h"

namespace quarnel {
namespace {

TEST(Signatures, FileBytesTakeTheBoxForm) {
  EXPECT_EQ(SignatureTextFromFile("a\nb\r\nc\n"), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(SignatureTextFromFile("\n\nx"), "\r\n\r\nx");
  EXPECT_EQ(SignatureTextFromFile(std::string("a\nb\0\nc", 6)), "a\r\nb");  // the text ends at 0
}

// Whatever the lines, splitting the joined text gives them back: a last empty line included.
TEST(Signatures, JoinedLinesSplitBackUnchanged) {
  const std::vector<TextList> cases = {{},        {"a"}, {"a", "b"},     {"", "a"},
                                       {"a", ""}, {""},  {"a", "", "b"}, {"a", "", ""}};
  for (const TextList& lines : cases) {
    EXPECT_EQ(SplitText(JoinSignatureLines(lines), kLineBreak), lines)
        << testing::PrintToString(lines);
  }
}

struct CheckCase {
  const char* name;
  TextList lines;
  std::vector<std::string> findings;  // "name line other"
};

// The line that decides is the first in list order, not the first in the text; its offset is its
// first occurrence at a character start.
TEST(FindDecidingLine, FirstLineInListOrderAndItsFirstCharacterStart) {
  const struct {
    const char* name;
    std::string text;
    TextList lines;
    bool hit;
    size_t index;
    uint64_t offset, line;
  } cases[] = {
      {"list order beats text order", "x\neval( shell", {"zzz", "shell", "eval("}, true, 1, 8, 2},
      {"skips an occurrence inside a character",
       "\xB0"
       "eval(\n\neval(",
       {"eval("},
       true,
       0,
       8,
       3},
      {"empty line at the start", "abc", {"q", ""}, true, 1, 0, 1},
      {"nothing in an empty text", "", {""}, false, 0, 0, 0},
      {"none found", "abc", {"x", "y"}, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    HitDetails d;
    ASSERT_EQ(FindDecidingLine(c.text, c.lines, &d), c.hit) << c.name;
    if (!c.hit) continue;
    EXPECT_EQ(d.signature_index, c.index) << c.name;
    EXPECT_EQ(d.signature, c.lines[c.index]) << c.name;
    EXPECT_EQ(d.offset, c.offset) << c.name;
    EXPECT_EQ(d.line, c.line) << c.name;
  }
}

// Against FindInText itself on texts full of high bytes and near-misses.
TEST(FindDecidingLine, AgreesWithFindInText) {
  std::mt19937 random(7);
  const std::string alphabet = "ab\n\xB0\xE4";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (auto i = random() % 40; i > 0; --i) text += alphabet[random() % alphabet.size()];
    TextList lines;
    for (auto k = 1 + random() % 3; k > 0; --k) {
      std::string line;
      for (auto i = random() % 3; i > 0; --i) line += alphabet[random() % alphabet.size()];
      lines.push_back(line);
    }
    HitDetails d;
    const bool hit = FindDecidingLine(text, lines, &d);
    size_t want = lines.size();
    for (size_t k = 0; k < lines.size() && want == lines.size(); ++k) {
      if (FindInText(text, lines[k]) != -1) want = k;
    }
    ASSERT_EQ(hit, want < lines.size()) << round;
    if (hit) {
      EXPECT_EQ(d.signature_index, want) << round;
      EXPECT_EQ(static_cast<int64_t>(d.offset) + 1, FindInText(text, lines[want])) << round;
    }
  }
}

TEST(SignatureCheck, FlagsEachTrap) {
  const CheckCase cases[] = {
      {"the defaults are clean", SplitText(kDefaultSignatureText, kLineBreak), {}},
      {"empty line", {"eval(", ""}, {"empty-line 2 0"}},
      {"break inside a character",
       SplitText("\xE4\xBD\xA0\r\neval(\r\nzz", kLineBreak),
       {"break-inside-character 1 0"}},
      {"even run before the break is a real break", SplitText("\xE4\xBD\r\neval(", kLineBreak), {}},
      {"spaces and tabs",
       {" eval(", "b64\t", "mid dle"},
       {"surrounding-space 1 0", "surrounding-space 2 0"}},
      {"byte-order mark, first line only",
       {"\xEF\xBB\xBF"
        "eval(",
        "\xEF\xBB\xBF"
        "x"},
       {"byte-order-mark 1 0"}},
      {"duplicate", {"eval(", "shell", "eval("}, {"duplicate 3 1"}},
      {"covered by a shorter prefix", {"eval($_POST", "x", "eval("}, {"covered-by-prefix 1 3"}},
      {"a longer line covers nothing", {"eval(", "eval($_POST"}, {"covered-by-prefix 2 1"}},
  };
  for (const CheckCase& c : cases) {
    std::vector<std::string> got;
    for (const SignatureFinding& f : CheckSignatureLines(c.lines)) {
      got.push_back(std::string(FindingName(f.kind)) + " " + std::to_string(f.line) + " " +
                    std::to_string(f.other_line));
      EXPECT_FALSE(DescribeFinding(f).empty());
    }
    EXPECT_EQ(got, c.findings) << c.name;
  }
}

TEST(SignatureCheck, ZeroByteInAFileNamesItsLineAndUtf16) {
  SignatureFinding finding{};
  bool utf16 = false;
  EXPECT_FALSE(FindZeroByte("eval(\nshell\n", &finding, &utf16));
  ASSERT_TRUE(FindZeroByte(std::string("eval(\nsh\0ell", 12), &finding, &utf16));
  EXPECT_EQ(finding.line, 2u);
  EXPECT_FALSE(utf16);
  ASSERT_TRUE(FindZeroByte(std::string("\xFF\xFE"
                                       "e\0v\0",
                                       6),
                           &finding, &utf16));
  EXPECT_EQ(finding.line, 1u);
  EXPECT_TRUE(utf16);
}

TEST(ShellQuote, OnlyControlBytesMakeAPathQuoted) {
  const struct {
    std::string path;
    std::string shown;
  } cases[] = {
      {"/srv/www/a.php", "/srv/www/a.php"},
      {"/srv/it's here/\xE4\xBD\xA0.php", "/srv/it's here/\xE4\xBD\xA0.php"},
      {"/srv/x\n/etc/passwd", "'/srv/x'$'\\n''/etc/passwd'"},
      {"/a\r\n\tb", "'/a'$'\\r\\n\\t''b'"},
      {"/t/\x1b[31mred", "'/t/'$'\\033''[31mred'"},
      {"/t/it's\n", "'/t/it'\\''s'$'\\n'"},
      {"\x7f", "$'\\177'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteForDisplay(c.path), c.shown) << c.path;
    EXPECT_EQ(NeedsQuoting(c.path), c.path != c.shown) << c.path;
  }
}

// As UTF-8 a C1 control (U+0080-U+009F, or a stray byte 0x80-0x9F) breaks a line or begins an
// escape on some terminals, and is quoted as GNU ls quotes it; the bytes of a well-formed
// character stay. An ANSI code page holds no C1 control: its two-byte characters stay whole.
TEST(ShellQuote, C1ControlsAreQuotedAsUtf8AndNotInAnAnsiCodePage) {
  const struct {
    std::string path;
    std::string as_utf8;
  } cases[] = {
      {"/t/a\x85"
       "b",
       "'/t/a'$'\\205''b'"},
      {"/t/\x9b"
       "31mred",
       "'/t/'$'\\233''31mred'"},
      {"/t/a\xC2\x85"
       "b",
       "'/t/a'$'\\302\\205''b'"},
      {"\xC2\x9B"
       "31m",
       "$'\\302\\233''31m'"},
      {"\xC2\x80\xC2\x9F\xC2\xA0", "$'\\302\\200\\302\\237''\xC2\xA0'"},
      {"x\xC2\x85it's", "'x'$'\\302\\205''it'\\''s'"},
      // 一 and 你 end in bytes 0x80-0x9F and 0xA0: parts of characters, not controls.
      {"/srv/\xE4\xB8\x80\xE4\xBD\xA0.php", "/srv/\xE4\xB8\x80\xE4\xBD\xA0.php"},
      // GBK 啊 is no UTF-8 but holds no byte 0x80-0x9F; GBK 丂 (81 40) does.
      {"/srv/\xB0\xA1.php", "/srv/\xB0\xA1.php"},
      {"/srv/\x81\x40.php", "'/srv/'$'\\201''@.php'"},
      // A cut or overlong sequence is no character: its bytes 0x80-0x9F are stray.
      {"a\xE4\x80", "'a\xE4'$'\\200'"},
      {"\xC0\x80", "'\xC0'$'\\200'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteForDisplay(c.path, NameEncoding::kUtf8), c.as_utf8) << c.path;
    EXPECT_EQ(NeedsQuoting(c.path, NameEncoding::kUtf8), c.path != c.as_utf8) << c.path;
    EXPECT_EQ(QuoteForDisplay(c.path, NameEncoding::kAnsiCodePage), c.path) << c.path;
    EXPECT_FALSE(NeedsQuoting(c.path, NameEncoding::kAnsiCodePage)) << c.path;
  }
  // Control bytes below 0x80 are quoted in both, in one run with the C1 ones.
  EXPECT_EQ(QuoteForDisplay("\xB0\xA1\n", NameEncoding::kAnsiCodePage), "'\xB0\xA1'$'\\n'");
  EXPECT_EQ(QuoteForDisplay("a\n\xC2\x85\x9B", NameEncoding::kUtf8), "'a'$'\\n\\302\\205\\233'");
}

}  // namespace
}  // namespace quarnel
