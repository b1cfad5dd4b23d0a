// The rules' regular-expression engine as any build has it (Vectorscan on Linux, Boost.Regex in
// the Windows edition, or Boost.Regex on Linux with -DQUARNEL_RULES_ENGINE=boost): the same
// answers from each for case, "." and line breaks, anchors, the first end of a match, patterns
// refused, ids reported once, and where a match is located.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/detect/pattern_engine.h"

namespace quarnel {
namespace {

constexpr uint64_t kNone = ~uint64_t{0};

class PatternEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!PatternEngineAvailable(&why)) GTEST_SKIP() << why;
  }

  std::unique_ptr<PatternFinder> Compile(const std::vector<PatternEntry>& entries) {
    std::string error;
    size_t refused = 0;
    std::unique_ptr<PatternFinder> finder = CompilePatterns(entries, &error, &refused);
    EXPECT_NE(finder, nullptr) << entries.front().expression << ": " << error;
    return finder;
  }

  // Each id found in text, with the ends it was reported with.
  std::map<unsigned, std::vector<uint64_t>> Found(const PatternFinder& finder,
                                                  std::string_view text) {
    std::map<unsigned, std::vector<uint64_t>> found;
    auto each = [](void* context, unsigned id, uint64_t end) {
      (*static_cast<std::map<unsigned, std::vector<uint64_t>>*>(context))[id].push_back(end);
      return false;
    };
    PatternScratch scratch;
    EXPECT_TRUE(finder.Find(text, &scratch, each, &found));
    return found;
  }
};

TEST_F(PatternEngine, CaseDotsAnchorsAndFirstEnds) {
  const struct {
    const char* pattern;
    bool caseless;
    std::string text;
    uint64_t end;  // the least end of a match, kNone for no match
  } cases[] = {
      {"eval\\(", false, "EVAL(", kNone},
      {"eval\\(", true, "x EvAl(", 7},
      {"(?i)eval", false, "xEVAL", 5},
      {"(?i:e)val", false, "EVAL Eval", 9},
      {"\\w", false, "\xe9\xc9", kNone},  // word bytes are ASCII ones
      {"\xe9", true, "\xc9", kNone},      // and so are letters in either case
      {"a.b", false, "a\nb", kNone},
      {"a.b", false, "a\rb a\fb", 3},  // only "\n" is a line break to "."
      {"(?s)a.b", false, "a\nb", 3},
      {"(?s:a.)b", false, "a\nb", 3},
      {"a[^x]b", false, "a\nb", 3},
      {"^b", false, "a\nb", kNone},  // "^" and "$" are the text's ends
      {"^ab", false, "ab", 2},
      {"(?m)^b", false, "a\nb", 3},
      {"a$", false, "a\nb", kNone},
      {"a$", false, "a\n", 1},  // "$" may stand before a last line break
      {"a$", false, "a\n\n", kNone},
      {"(?m)a$", false, "a\nb", 1},
      {"a\\Z", false, "a\n", 1},
      {"a\\z", false, "a\n", kNone},
      {"\\beval\\b", false, "evaluate eval", 13},
      {"ab\\b|abc", false, "abc", 3},  // "\b" sees the byte after the end tried
      {"a.*z|b", false, "a b z", 3},   // the least end, not the leftmost match's
      {"\\d+x|\\d", false, "12x", 1},
      {"\\101\\x42\\Q.*\\E", false, "AB.* AB..", 4},
      {"\\x{E9}\\x41", false, "\351A", 2},
      {"a\\hb\\vc", false, "a\240b\205c", 5},  // 0xA0 and 0x85 are spaces too
      {"a[\\v]b\\Hc", false, "a\rb c a\rbxc", 11},
      {"x[^;]*zz", false, "x" + std::string(5000, 'y') + "zz", 5003},  // a long match
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto finder = Compile({{c.pattern, 7, c.caseless}});
    if (!finder) continue;
    const auto found = Found(*finder, c.text);
    if (c.end == kNone) {
      EXPECT_TRUE(found.empty());
    } else {
      EXPECT_EQ(found, (std::map<unsigned, std::vector<uint64_t>>{{7, {c.end}}}));
    }
  }
}

// What either engine refuses, the other does too: a rule file works alike in both editions.
TEST_F(PatternEngine, RefusesEmptyMatchesAndUnsupportedSyntax) {
  const char* refused[] = {"x*",       "a|",     "(?:ab)?", "(unclosed", "(?=a)b",
                           "a(?<!b)c", "(a)\\1", "a++",     "(?>ab)c"};
  for (const char* pattern : refused) {
    std::string error;
    size_t at = 0;
    EXPECT_EQ(CompilePatterns({{"ok", 0, false}, {pattern, 1, false}}, &error, &at), nullptr)
        << pattern;
    EXPECT_FALSE(error.empty()) << pattern;
    EXPECT_EQ(at, 1u) << pattern;
  }
}

// Patterns sharing an id report it once, with the least end of all their matches.
TEST_F(PatternEngine, EachIdOnceWithItsFirstEnd) {
  const auto finder = Compile({{"system", 0, false},
                               {"eval", 0, false},
                               {"zz", 5, false},
                               {"absent", 6, false},
                               {"zz+y", 9, false}});
  ASSERT_NE(finder, nullptr);
  const auto found = Found(*finder, "zz eval system zz eval zzzy");
  EXPECT_EQ(found, (std::map<unsigned, std::vector<uint64_t>>{{0, {7}}, {5, {2}}, {9, {27}}}));
}

// Of the matches that end first, the leftmost; from its start, its longest end.
TEST_F(PatternEngine, LocateSpans) {
  const struct {
    const char* pattern;
    std::string text;
    uint64_t start;
    uint64_t end;
  } cases[] = {
      {"eval\\(", "x eval( eval(", 2, 7},
      {"a+b", "xaaab", 1, 5},
      {"ab+", "abbbc", 0, 4},
      {"b|abc", "abc", 1, 2},
      {"\\bx[^;]*", "ax x1;x2", 3, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto finder = Compile({{"never", 0, false}, {c.pattern, 1, false}});
    if (!finder) continue;
    MatchSpan span;
    ASSERT_TRUE(finder->Locate(1, c.text, &span));
    EXPECT_EQ(span.start, c.start);
    EXPECT_EQ(span.end, c.end);
    EXPECT_FALSE(finder->Locate(0, c.text, &span));
  }
}

}  // namespace
}  // namespace quarnel
