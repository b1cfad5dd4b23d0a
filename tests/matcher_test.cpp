// The fast matcher against the plain PlainHasSignature, once through each candidate filter:
// named cases at the chunk seams, then many random texts and signature lists from fixed seeds.
#include "engine/match/matcher.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/text.h"
#include "engine/match/match_stream.h"
#include "engine/match/signature_check.h"
#include "engine/match/signatures.h"
#include "engine/reference/reference.h"

namespace quarnel {
namespace {

std::string Hex(std::string_view s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

std::string FilterName(MatcherFilter filter) {
  switch (filter) {
    case MatcherFilter::kAuto:
      return "Auto";
    case MatcherFilter::kNone:
      return "None";
    case MatcherFilter::kTeddySsse3:
      return "TeddySsse3";
    case MatcherFilter::kTeddyAvx2:
      return "TeddyAvx2";
    case MatcherFilter::kVectorscan:
      return "Vectorscan";
    case MatcherFilter::kSampled:
      return "Sampled";
    case MatcherFilter::kPatterns:
      return "Patterns";
  }
  return "?";
}

// Each test runs once per filter; a filter this processor or build lacks is skipped.
class Matcher : public ::testing::TestWithParam<MatcherFilter> {
 protected:
  void SetUp() override {
    options_.filter = GetParam();
    if (GetParam() != MatcherFilter::kAuto &&
        SignatureMatcher("probe", options_).filter() != GetParam()) {
      GTEST_SKIP() << FilterName(GetParam()) << " is not available on this processor or build";
    }
  }

  // Every way the fast matcher can see the bytes: whole, and in chunks small enough that lines,
  // zero bytes and runs of 0x80-0xFF fall across chunk ends.
  void ExpectSameAsReference(std::string_view signatures, std::string_view bytes,
                             const std::string& what) {
    ExpectSameAsReference(SignatureMatcher(signatures, options_), signatures, bytes, what);
  }

  // As above, with the matcher of signatures built already.
  void ExpectSameAsReference(const SignatureMatcher& matcher, std::string_view signatures,
                             std::string_view bytes, const std::string& what) {
    const bool want = PlainHasSignature(bytes, signatures);
    const MatchStream::State state = want ? MatchStream::State::kHit : MatchStream::State::kNoHit;
    if (matcher.filter() != MatcherFilter::kNone && GetParam() != MatcherFilter::kAuto) {
      ASSERT_EQ(FilterName(matcher.filter()), FilterName(GetParam())) << what;
    }
    MatchStream whole(bytes.size());
    EXPECT_EQ(whole.FindIn(matcher, bytes), state) << what << " (whole text)";
    for (size_t chunk : {1, 2, 3, 5, 8, 13, 64}) {
      MatchStream stream(chunk);
      EXPECT_EQ(stream.FindIn(matcher, bytes), state) << what << " (chunks of " << chunk << ")";
    }
  }

  MatcherOptions options_;
};

INSTANTIATE_TEST_SUITE_P(EachFilter, Matcher,
                         ::testing::Values(MatcherFilter::kAuto, MatcherFilter::kTeddySsse3,
                                           MatcherFilter::kTeddyAvx2, MatcherFilter::kVectorscan,
                                           MatcherFilter::kSampled),
                         [](const auto& param_info) { return FilterName(param_info.param); });

struct MatchCase {
  const char* name;
  std::string signatures;
  std::string bytes;
  bool hit;
};

TEST_P(Matcher, NamedCases) {
  const std::string s(kDefaultSignatureText);
  // One line per case: "\xB0" "A" is one text, split only because "\xB0A" is a single escape.
  // clang-format off
  const MatchCase cases[] = {
      {"no line at all", "", "eval(", false},
      {"empty line, non-empty text", "abc\r\n\r\nxyz", "q", true},
      {"empty line, empty text", "\r\n", "", false},
      {"empty line, text cut at once", "\r\n", std::string("\0abc", 4), false},
      {"trailing break adds no empty line", "zzz\r\n", "q", false},
      {"lone LF stays inside the line", "eval(\nx", "eval(", false},
      {"case counts", "eval(", "EVAL(", false},
      {"second byte of a character", "A", "\xB0" "A", false},
      {"after an even run", "A", "\xB0\xB0" "A", true},
      {"after one UTF-8 character", "eval(", "\xE4\xBD\xA0" "eval(", false},
      {"one byte later is a start", "val(", "\xE4\xBD\xA0" "eval(", true},
      {"line may end inside a character", "a\xB0", "a\xB0\x41", true},
      {"text ends at the zero byte", "eval(", std::string("abc\0eval(", 9), false},
      {"defaults", s, "<?php @extract($_GET); ?>", true},
      {"defaults, none", s, "<?php echo 1; ?>", false},
      {"duplicate lines", "abc\r\nabc", "xabc", true},
      {"one-byte line", "x\r\nlonger line", "aaax", true},
      {"line longer than text", "abcdef", "abc", false},
      {"lines of one, two and three bytes", "q\r\nzz\r\nabc", "xxzxxzzxx", true},
  };
  // clang-format on
  for (const MatchCase& c : cases) {
    EXPECT_EQ(PlainHasSignature(c.bytes, c.signatures), c.hit) << c.name << ": the case itself";
    ExpectSameAsReference(c.signatures, c.bytes, c.name);
  }
}

// A signature placed at every offset around a chunk end, behind runs of 0x80-0xFF of every
// length, with and without a zero byte just before it.
// Lines given apart stay apart, whatever bytes end them: as text, "\xE4\xBD\xA0\r\neval(" is one
// line (the break falls inside a character); as two lines, eval( is searched on its own.
TEST_P(Matcher, LinesGivenApartStayApart) {
  const TextList lines = {"\xE4\xBD\xA0", "eval("};
  const SignatureMatcher apart(lines, options_);
  const SignatureMatcher joined(JoinSignatureLines(lines), options_);
  MatchStream stream;
  EXPECT_EQ(stream.FindIn(apart, "x eval($_POST)"), MatchStream::State::kHit);
  EXPECT_EQ(stream.FindIn(joined, "x eval($_POST)"), MatchStream::State::kNoHit);
  EXPECT_EQ(stream.FindIn(apart, "\xE4\xBD\xA0\r\n"), MatchStream::State::kHit);
}

// The thorough search is a plain byte search of the whole file: zero bytes and high-byte runs
// change nothing.
TEST_P(Matcher, EveryOffsetIsAPlainByteSearch) {
  std::mt19937 random(11);
  const std::string alphabet("ab\0\xB0\xE4", 5);
  MatcherOptions options = options_;
  options.every_offset = true;
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    for (auto i = random() % 60; i > 0; --i) bytes += alphabet[random() % alphabet.size()];
    TextList lines;
    for (auto k = 1 + random() % 3; k > 0; --k) {
      std::string line;
      for (auto i = 1 + random() % 3; i > 0; --i) {
        char c = alphabet[random() % alphabet.size()];
        line += c == '\0' ? 'a' : c;  // a line never holds a zero byte
      }
      lines.push_back(line);
    }
    bool want = false;
    for (const Text& line : lines) want = want || bytes.find(line) != std::string::npos;
    const SignatureMatcher matcher(lines, options);
    for (size_t chunk : {size_t{1}, size_t{7}, bytes.size() + 1}) {
      MatchStream stream(chunk);
      EXPECT_EQ(stream.FindIn(matcher, bytes),
                want ? MatchStream::State::kHit : MatchStream::State::kNoHit)
          << "round " << round << ", chunks of " << chunk;
    }
  }
}

// -i through each filter: ASCII letters in either case, bytes 0x80-0xFF exactly, character
// starts as without it; the reference folds both sides.
TEST_P(Matcher, IgnoreCaseAgreesWithReference) {
  std::mt19937 random(5);
  const std::string alphabet("aAzZ@[`{\xB0\xC1\xE1", 11);
  MatcherOptions options = options_;
  options.ignore_case = true;
  for (int round = 0; round < 1500; ++round) {
    std::string bytes;
    for (auto i = random() % 50; i > 0; --i) bytes += alphabet[random() % alphabet.size()];
    TextList lines;
    for (auto k = 1 + random() % 3; k > 0; --k) {
      std::string line;
      for (auto i = 1 + random() % 4; i > 0; --i) line += alphabet[random() % alphabet.size()];
      lines.push_back(line);
    }
    bool want = false;
    for (const Text& line : lines) want = want || PlainHasSignature(bytes, line, true);
    const SignatureMatcher matcher(lines, options);
    for (size_t chunk : {size_t{1}, size_t{5}, bytes.size() + 1}) {
      MatchStream stream(chunk);
      EXPECT_EQ(stream.FindIn(matcher, bytes),
                want ? MatchStream::State::kHit : MatchStream::State::kNoHit)
          << "round " << round << ", chunks of " << chunk;
    }
  }
  // Letters fold, the neighbours of the letter ranges and high bytes do not.
  const SignatureMatcher eval_line(TextList{"eVal(\xC1"}, options);
  MatchStream stream;
  EXPECT_EQ(stream.FindIn(eval_line, "x EvAL(\xC1"), MatchStream::State::kHit);
  EXPECT_EQ(stream.FindIn(eval_line, "x EvAL(\xE1"), MatchStream::State::kNoHit);
  EXPECT_EQ(stream.FindIn(eval_line,
                          "\xB0"
                          "EvAL(\xC1"),
            MatchStream::State::kNoHit);
}

TEST_P(Matcher, ChunkEndAtEveryOffset) {
  const std::string sig = "eval(";
  const SignatureMatcher matcher(sig, options_);
  for (size_t chunk : {4, 7, 16, 40}) {
    for (size_t lead = 0; lead < 2 * chunk; ++lead) {
      for (size_t high = 0; high < 4; ++high) {
        for (bool zero : {false, true}) {
          std::string bytes(lead, 'x');
          bytes += std::string(high, '\xB0');
          if (zero) bytes += '\0';
          bytes += sig + "tail";
          MatchStream stream(chunk);
          EXPECT_EQ(stream.FindIn(matcher, bytes) == MatchStream::State::kHit,
                    PlainHasSignature(bytes, sig))
              << "chunk " << chunk << " lead " << lead << " high " << high << " zero " << zero;
        }
      }
    }
  }
}

// A run of 0x80-0xFF longer than a chunk changes which positions start a character on the far
// side; the parity has to survive every chunk end inside the run.
TEST_P(Matcher, HighRunLongerThanAChunk) {
  for (size_t run : {999, 1000, 1001}) {
    const std::string bytes = "a" + std::string(run, '\xC1') + "Zq";
    ExpectSameAsReference("Zq", bytes, "run " + std::to_string(run));
    ExpectSameAsReference("\xC1Z", bytes, "run " + std::to_string(run) + ", line in the run");
  }
}

// Candidates at every other position of a long run of 0x80-0xFF, each turned down because it is
// no character start, must not each cost a walk back to the run's start: the walks stay within a
// small multiple of the bytes searched.
TEST_P(Matcher, ManyCandidatesInsideAHighRunStayLinear) {
  std::string odd_run = "\xB0";  // "\xC1" at odd offsets only: never at a character start
  for (int i = 0; i < 10000; ++i) odd_run += "\xC1\xB0";
  const std::string b0_run(40000, '\xB0');
  const MatchCase cases[] = {
      {"all turned down", "\xC1\xB0\xC1", odd_run, false},
      {"one after the run", "\xC1\xB0\xC1", odd_run + "Z\xC1\xB0\xC1", true},
      {"line at the run's end, odd run", "\xB0\xB0\xB0\xB0\xB0Q", b0_run + "Q", false},
      {"line at the run's end, even run", "\xB0\xB0\xB0\xB0\xB0Q", b0_run + "\xB0Q", true},
  };
  for (const MatchCase& c : cases) {
    uint64_t walked = 0;
    MatcherOptions options = options_;
    options.walked_back = &walked;
    const SignatureMatcher matcher(c.signatures, options);
    for (size_t chunk : {c.bytes.size(), size_t{4096}}) {
      walked = 0;
      MatchStream stream(chunk);
      const MatchStream::State want = c.hit ? MatchStream::State::kHit : MatchStream::State::kNoHit;
      EXPECT_EQ(stream.FindIn(matcher, c.bytes), want) << c.name << ", chunks of " << chunk;
      EXPECT_LE(walked, 3 * c.bytes.size()) << c.name << ", chunks of " << chunk;
    }
  }
}

// A signature line of megabytes among short ones, as a list pasted from a file may hold, is
// checked and built into a matcher in time linear in it: at 4 MiB a step that costs the square of
// the line would run for hours. The long line is still found exactly where the plain search
// finds it, and a short line that is its prefix is still told.
TEST_P(Matcher, LongLinesAreCheckedAndBuiltInLinearTime) {
  constexpr size_t kLong = size_t{1} << 22;
  std::mt19937 rng(7);
  std::string random_line(kLong, ' ');
  for (char& c : random_line) c = static_cast<char>('a' + rng() % 10);
  std::string two_byte_characters;
  while (two_byte_characters.size() < kLong) two_byte_characters += "\xC4\xE3";
  const struct {
    const char* name;
    std::string line;
    std::string prefix;  // a short line before it that it starts with, or none
  } cases[] = {
      {"random bytes", random_line, ""},
      {"random bytes after their own prefix", random_line, random_line.substr(0, 12)},
      {"one repeated byte", std::string(kLong, 'a'), ""},
      {"two-byte characters", two_byte_characters, ""},
  };
  for (const auto& c : cases) {
    TextList lines;
    for (int i = 0; i < 30; ++i) lines.push_back("sig" + std::to_string(i) + "_x");
    if (!c.prefix.empty()) lines.push_back(c.prefix);
    lines.push_back(c.line);
    const std::string signatures = JoinSignatureLines(lines);

    const std::vector<SignatureFinding> findings =
        CheckSignatureLines(SplitText(signatures, kLineBreak));
    if (c.prefix.empty()) {
      EXPECT_TRUE(findings.empty()) << c.name;
    } else {
      ASSERT_EQ(findings.size(), 1u) << c.name;
      EXPECT_EQ(findings[0].kind, SignatureFinding::Kind::kCoveredByPrefix) << c.name;
      EXPECT_EQ(findings[0].line, lines.size()) << c.name;
      EXPECT_EQ(findings[0].other_line, lines.size() - 1) << c.name;
    }

    const SignatureMatcher matcher(signatures, options_);
    EXPECT_EQ(matcher.longest(), kLong) << c.name;
    const std::string texts[] = {"x" + c.line + "x", c.line.substr(1), "\xC4" + c.line};
    for (const std::string& text : texts) {
      HitDetails details;  // the plain decision, by a quick search of each line
      const bool want = FindDecidingLine(text, lines, &details);
      MatchStream whole(text.size());
      EXPECT_EQ(whole.FindIn(matcher, text),
                want ? MatchStream::State::kHit : MatchStream::State::kNoHit)
          << c.name << ", text of " << text.size() << " bytes";
    }
  }
}

// A line whose first occurrences sit behind an odd run of 0x80-0xFF, with a later one at a
// character start, also overlapping the ones turned down: a turned-down occurrence must not hide
// the later one of the same line. The set is large, as sets for the literal filter are.
TEST_P(Matcher, LaterOccurrenceAfterOneTurnedDownInALargeSet) {
  std::string filler;
  for (int i = 0; i < 200; ++i) filler += "zz" + std::to_string(i) + "q\r\n";
  // clang-format off
  const MatchCase cases[] = {
      {"same line later", "eval(", "\xB0" "eval(" "xxxx" "eval(", true},
      {"only behind odd runs", "eval(", "\xB0" "eval(" "\xC3\xA9\xB0" "eval(", false},
      {"overlapping, second at a start", "aXa", "\xB0" "aXaXa", true},
      {"overlapping, none at a start", "aXa", "\xB0" "aXa\xB0" "aXa", false},
      {"one line inside another's occurrence", "\xB0" "ab\r\nab", "\xB0\xB0" "ab", true},
      {"far apart", "needle", "\xB0" "needle" + std::string(300, 'y') + "needle", true},
  };
  // clang-format on
  for (const MatchCase& c : cases) {
    const std::string signatures = filler + c.signatures;
    EXPECT_EQ(PlainHasSignature(c.bytes, signatures), c.hit) << c.name << ": the case itself";
    ExpectSameAsReference(signatures, c.bytes, c.name);
  }
}

// Random texts and lists over a small alphabet, so that lines occur often, near misses are
// common, and 0x80-0xFF bytes, zero bytes and line breaks appear everywhere.
TEST_P(Matcher, RandomAgainstReference) {
  static const char kAlphabet[] = {'a', 'b', 'c', '\x80', '\xB0', '\xFF', '\r', '\n', '\0', 'e'};
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto random_bytes = [&](size_t len, size_t alphabet) {
      std::string s;
      for (size_t i = 0; i < len; ++i) s += kAlphabet[pick(alphabet)];
      return s;
    };
    std::string text_bytes = random_bytes(pick(300), pick(10) < 7 ? 8 : 10);
    std::string signatures;
    const size_t lines = pick(6);
    for (size_t i = 0; i < lines; ++i) {
      if (i > 0 || pick(8) == 0) signatures += "\r\n";
      // Mostly lines cut from the text itself, so that hits and near-hits are frequent.
      if (!text_bytes.empty() && pick(3) != 0) {
        const size_t from = pick(text_bytes.size());
        signatures += BytesToText(text_bytes.substr(from, 1 + pick(6)));
      } else {
        signatures += BytesToText(random_bytes(pick(5), 8));
      }
    }
    if (pick(6) == 0) signatures += "\r\n";
    ExpectSameAsReference(signatures, text_bytes,
                          "seed " + std::to_string(seed) + " sigs '" + Hex(signatures) +
                              "' text '" + Hex(text_bytes) + "'");
    if (HasFailure()) return;  // one reproducible case is enough to read
  }
}

// Many lines of mixed length: the anchors of long lines are chosen away from their start.
TEST_P(Matcher, ManyLinesAgainstReference) {
  std::mt19937 rng(77);
  std::string text;
  for (int i = 0; i < 20000; ++i) text += static_cast<char>("abcdefgh()$_\xB0\xC3 "[rng() % 15]);
  for (size_t count : {8, 100, 1000}) {
    std::string signatures;
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) signatures += "\r\n";
      const size_t len = 5 + rng() % 20;
      std::string line;
      for (size_t k = 0; k < len; ++k) line += "abcdefghijklmnop()$_\xB0"[rng() % 21];
      signatures += line;
    }
    const SignatureMatcher matcher(signatures, options_);
    const auto lines = SplitText(signatures, kLineBreak);
    for (int probe = 0; probe < 20; ++probe) {
      // Plant one line (sometimes behind a lone 0x80-0xFF byte) somewhere in the text.
      std::string bytes = text;
      const std::string& line = lines[rng() % lines.size()];
      const size_t at = rng() % bytes.size();
      bytes.insert(at, (probe % 3 == 0 ? "\xB0" : "") + line);
      ExpectSameAsReference(matcher, signatures, bytes,
                            std::to_string(count) + " lines, probe " + std::to_string(probe));
    }
  }
}

}  // namespace
}  // namespace quarnel
