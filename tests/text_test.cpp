#include "engine/base/text.h"

#include <gtest/gtest.h>

#include "engine/base/byte_size.h"

namespace quarnel {
namespace {

struct FindCase {
  std::string haystack;
  std::string needle;
  int64_t expected;
};

TEST(FindInText, Table) {
  const FindCase cases[] = {
      {"abc", "", 1},
      {"", "", -1},
      {"", "a", -1},
      {"ab", "abc", -1},
      {"xxabc", "abc", 3},
      {"abcabc", "abc", 1},
      {"xabcabc", "bc", 3},
      {"EVAL(", "eval(", -1},
      // 41 is the second byte of the character B0 41.
      {"\xB0\x41", "\x41", -1},
      // A three-byte UTF-8 character: starts are 1, 3, 5, 6, ...
      {"\xE4\xBD\xA0"
       "eval(",
       "eval(", -1},
      {"\xE4\xBD\xA0"
       "eval(",
       "val(", 5},
      {"\xB0"
       "eval(",
       "eval(", -1},
      {"\xB0\xB0"
       "eval(",
       "eval(", 3},
      // 0x80 and 0xFF open characters too.
      {"\x80"
       "a"
       "a",
       "a", 3},
      {"\xFF"
       "a",
       "a", -1},
      // A match may end inside a two-byte character of the haystack.
      {"ab\xC1\x41", "b\xC1", 2},
      // The needle itself may start with a high byte, found only at a character start.
      {"a\xC1\xC1\xC1", "\xC1\xC1", 2},
      {"\xC1\xC1\xC1", "\xC1\xC1", 1},
      {"x\xC1\xC1\xC1\xC1", "\xC1\xC1\xC1", 2},
      // A lone high byte at the end.
      {"ab\xC1", "\xC1", 3},
      {"a\xC1", "a\xC1", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindInText(c.haystack, c.needle), c.expected)
        << "haystack=" << testing::PrintToString(c.haystack)
        << " needle=" << testing::PrintToString(c.needle);
  }
}

struct SplitCase {
  std::string text;
  std::string separator;
  TextList expected;
};

TEST(SplitText, Table) {
  const SplitCase cases[] = {
      {"a\r\nb", "\r\n", {"a", "b"}},
      {"a\r\n", "\r\n", {"a"}},
      {"\r\na", "\r\n", {"", "a"}},
      {"a\r\n\r\nb", "\r\n", {"a", "", "b"}},
      {"a\r\n\r\n", "\r\n", {"a", ""}},
      {"\r\n", "\r\n", {""}},
      {"\r\n\r\n", "\r\n", {"", ""}},
      {"", "\r\n", {}},
      {"abc", "\r\n", {"abc"}},
      {"abc", "", {"abc"}},
      {"", "", {}},
      {"aaa", "aa", {"", "a"}},
      {"\xB0|A", "|", {"\xB0|A"}},
      {"\xB0\xB0|A", "|", {"\xB0\xB0", "A"}},
      // A CR that is the second byte of a character does not start a line break.
      {"a\xB0\r\nb", "\r\n", {"a\xB0\r\nb"}},
      {"a\xB0\xB0\r\nb", "\r\n", {"a\xB0\xB0", "b"}},
      // A high byte as the text's last byte ends the walk; the rest is the last piece.
      {"a\r\nb\xB0", "\r\n", {"a", "b\xB0"}},
      {"*.*", "|", {"*.*"}},
      {"*.php|*.inc", "|", {"*.php", "*.inc"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitText(c.text, c.separator), c.expected)
        << "text=" << testing::PrintToString(c.text)
        << " separator=" << testing::PrintToString(c.separator);
  }
}

struct LineCase {
  std::string bytes;
  LineEnd end;
  TextList expected;
};

TEST(ForEachLine, Table) {
  const LineCase cases[] = {
      {"", LineEnd::kNewline, {}},
      {"a\nb\n", LineEnd::kNewline, {"a", "b"}},
      {"a\nb", LineEnd::kNewline, {"a", "b"}},
      {"a\r\nb\r\n", LineEnd::kNewline, {"a\r", "b\r"}},
      {"a\r\nb\r", LineEnd::kAnyNewline, {"a", "b"}},
      {"a\r\r\n", LineEnd::kAnyNewline, {"a\r"}},
      {"\n\na\n\n", LineEnd::kNewline, {"", "", "a", ""}},
      {"\r\n", LineEnd::kAnyNewline, {""}},
      {std::string("a\0\0b\n", 5), LineEnd::kZero, {"a", "", "b\n"}},
      {"\xB0\na", LineEnd::kNewline, {"\xB0", "a"}},
  };
  for (const auto& c : cases) {
    TextList lines;
    EXPECT_TRUE(ForEachLine(c.bytes, c.end, [&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    }));
    EXPECT_EQ(lines, c.expected) << testing::PrintToString(c.bytes);
  }
  size_t seen = 0;
  EXPECT_FALSE(
      ForEachLine("a\nb\nc", LineEnd::kNewline, [&](std::string_view) { return ++seen < 2; }));
  EXPECT_EQ(seen, 2u);
}

TEST(CompareText, UnsignedBytesAndPrefixes) {
  EXPECT_EQ(CompareText("", ""), 0);
  EXPECT_EQ(CompareText("a", "b"), -1);
  EXPECT_EQ(CompareText("b", "a"), 1);
  EXPECT_EQ(CompareText("a", "A"), 1);
  EXPECT_EQ(CompareText("\x80", "a"), 1);
  EXPECT_EQ(CompareText("ab", "abc"), -1);
  EXPECT_EQ(CompareText("abc", "ab"), 1);
  EXPECT_EQ(CompareText("abc", "abc"), 0);
}

TEST(BytesAndText, CutAtFirstZeroByte) {
  using namespace std::string_literals;
  EXPECT_EQ(BytesToText("ab\0c"s), "ab");
  EXPECT_EQ(BytesToText("\0abc"s), "");
  EXPECT_EQ(BytesToText(""), "");
  EXPECT_EQ(BytesToText("\xFF\xFE<\0?\0"s), "\xFF\xFE<");
  EXPECT_EQ(TextLength("ab\0c"s), 2);
  EXPECT_EQ(TextToBytes("\r\nD:\\a.php"), "\r\nD:\\a.php");
  EXPECT_EQ(TextToBytes("").size(), 0u);
}

TEST(ConcatText, JoinsInOrder) {
  EXPECT_EQ(ConcatText({"", ""}), "");
  EXPECT_EQ(ConcatText({"\r\n", "/a.php"}), "\r\n/a.php");
  EXPECT_EQ(ConcatText({"\x01", std::string_view("\x02\x03", 2)}), "\x01\x02\x03");
}

TEST(IsCharacterStart, AgreesWithTheForwardWalk) {
  // Walk a text forwards by the character rule and compare with the local backward test.
  const std::string text =
      "a\xB0\x41\xB0\xB0\xB0"
      "b\xFF\xFF\xFFx\x80";
  std::vector<bool> starts(text.size() + 1, false);
  for (size_t p = 0; p < text.size(); p += static_cast<unsigned char>(text[p]) >= 0x80 ? 2 : 1) {
    starts[p] = true;
  }
  for (size_t p = 0; p < text.size(); ++p) {
    EXPECT_EQ(IsCharacterStart(text, p), starts[p]) << "position " << p;
  }
}

// The edges of each range of Unicode's well-formed byte sequences, and one step past each.
TEST(IsValidUtf8, AcceptsExactlyTheWellFormedSequences) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain /srv/www/a.php", true},
      {"\x7F", true},
      {"\xC2\x80", true},           // U+0080
      {"\xC1\xBF", false},          // overlong U+007F
      {"\xC0\xAF", false},          // overlong '/'
      {"\xDF\xBF", true},           // U+07FF
      {"\xE0\xA0\x80", true},       // U+0800
      {"\xE0\x9F\xBF", false},      // overlong U+07FF
      {"\xE4\xBD\xA0", true},       // 你
      {"\xED\x9F\xBF", true},       // U+D7FF
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xEF\xBF\xBF", true},       // U+FFFF
      {"\xF0\x90\x80\x80", true},   // U+10000
      {"\xF0\x8F\xBF\xBF", false},  // overlong U+FFFF
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},      // a lone continuation byte
      {"\xE4\xBD", false},  // cut at the end
      {"\xE4\xBD"
       "a",
       false},                  // cut before an ASCII byte
      {"\xC2\xC2\x80", false},  // a lead byte where a continuation belongs
      {"\xB0\xA1"
       "eval",
       false},  // GBK 啊
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
}

// Sizes as --max-filesize reads them, 1024-based, and as messages show them back.
TEST(ByteSize, ParsedWithSuffixesAndShownWithTheLargestExactOne) {
  const std::pair<const char*, uint64_t> sizes[] = {
      {"1", 1},          {"1500", 1500},      {"1k", 1024},
      {"10M", 10485760}, {"2G", 2147483648u}, {"16777215G", 16777215ull << 30},
  };
  for (const auto& [text, bytes] : sizes) {
    uint64_t got = 0;
    EXPECT_TRUE(ParseSize(text, &got)) << text;
    EXPECT_EQ(got, bytes) << text;
  }
  for (const char* bad : {"", "K", "1.5M", "-1", " 1", "1 ", "1KB", "1T", "0x10", "17179869184G",
                          "18446744073709551616"}) {
    uint64_t got = 0;
    EXPECT_FALSE(ParseSize(bad, &got)) << bad;
  }
  EXPECT_EQ(SizeText(1500), "1500");
  EXPECT_EQ(SizeText(1536 * 1024), "1536K");
  EXPECT_EQ(SizeText(10485760), "10M");
  EXPECT_EQ(SizeText(3ull << 40), "3072G");
}

}  // namespace
}  // namespace quarnel
