// Rules: the rule file format and its faults, what the raw prefilter takes from a pattern, a
// compiled set's matching (plain, scoring and raw rules), its compiled form kept and taken back,
// and one file's examination: the deciding rule, its layer, offset, line and matched text.
//
// Inputs that the view leaves as they stand (PHP code without comments, spaces or strings to
// join) keep these tests true once the tokenizer and the decoders replace their placeholders.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/detect/decode_layers.h"
#include "engine/detect/detector.h"
#include "engine/detect/php_view.h"
#include "engine/detect/required_words.h"
#include "engine/detect/rule_file.h"
#include "engine/detect/rule_set.h"
#include "engine/detect/view_rewrites.h"

namespace quarnel {
namespace {

std::vector<Rule> Parse(const std::string& text) {
  std::vector<Rule> rules;
  std::string error;
  EXPECT_TRUE(ParseRuleFile(text, "t.rules", &rules, &error)) << error;
  return rules;
}

std::unique_ptr<RuleSet> Build(const std::string& text, std::string_view saved = {}) {
  std::string error;
  std::unique_ptr<RuleSet> set = RuleSet::Build(Parse(text), saved, &error);
  EXPECT_NE(set, nullptr) << error;
  return set;
}

class Rules : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!PatternEngineAvailable(&why)) GTEST_SKIP() << why;
  }
  RuleScratch scratch_;
};

TEST(RuleFile, ReadsRulesWithTheirPlaces) {
  const std::vector<Rule> rules = Parse(
      "# comment\r\n"
      "rule a.one\r\n"
      "  describe: first one  \r\n"
      "\t# an indented comment\r\n"
      "  pattern: x+y \r\n"
      "  pattern: #z\r\n"
      "\n"
      "rule b_2-c\n"
      "\ton:raw\n"
      "  need : 1\n"
      "  describe: second\n"
      "  pattern: \\AGIF\n");
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].id, "a.one");
  EXPECT_EQ(rules[0].description, "first one");
  EXPECT_EQ(rules[0].patterns, (std::vector<std::string>{"x+y", "#z"}));
  EXPECT_EQ(rules[0].pattern_where, (std::vector<std::string>{"t.rules:5", "t.rules:6"}));
  EXPECT_EQ(rules[0].need, 0u);
  EXPECT_EQ(rules[0].target, RuleTarget::kView);
  EXPECT_EQ(rules[1].where, "t.rules:8");
  EXPECT_EQ(rules[1].need, 1u);
  EXPECT_EQ(rules[1].target, RuleTarget::kRaw);
}

TEST(RuleFile, EachFaultNamesItsLine) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"  pattern: x\n", "t.rules:1: an indented line before the first \"rule ID\""},
      {"rule a\n describe: d\n pattern: x\nrules b\n", "t.rules:4: expected \"rule ID\""},
      {"rule Big\n", "t.rules:1: 'Big' is not a rule id"},
      {"rule .a\n", "t.rules:1: '.a' is not a rule id"},
      {"rule a b\n", "t.rules:1: 'a b' is not a rule id"},
      {"rule a\n describe: d\n pattern: x\n\nrule a\n",
       "t.rules:5: rule a is given again "
       "(first at t.rules:1)"},
      {"rule a\n describe: d\n pattern: x\n colour: red\n", "t.rules:4: unknown key 'colour'"},
      {"rule a\n describe: d\n pattern x\n", "t.rules:3: expected \"KEY: VALUE\""},
      {"rule a\n describe: d\n pattern:\n", "t.rules:3: an empty pattern"},
      {"rule a\n describe: d\n pattern: x\n pattern: x\n",
       "t.rules:4: the same pattern as t.rules:3"},
      {"rule a\n describe: d\n describe: e\n", "t.rules:3: a second describe:"},
      {"rule a\n describe:\n", "t.rules:2: an empty describe:"},
      {"rule a\n describe: d\n need: 0\n", "t.rules:3: need: '0' is not a number from 1"},
      {"rule a\n describe: d\n need: two\n", "t.rules:3: need: 'two' is not a number"},
      {"rule a\n describe: d\n need: 2\n pattern: x\n",
       "t.rules:3: need: 2, but rule a has 1 pattern"},
      {"rule a\n describe: d\n on: text\n", "t.rules:3: on: 'text' is neither view nor raw"},
      {"rule a\n describe: d\n on: raw\n on: raw\n", "t.rules:4: a second on:"},
      {"rule a\n describe: d\n\nrule b\n", "t.rules:1: rule a has no pattern"},
      {"rule a\n pattern: x\n", "t.rules:1: rule a has no describe: line"},
      {std::string("rule a\n describe: d\n pattern: a\0b\n", 32), "t.rules:3: a zero byte"},
  };
  for (const auto& c : cases) {
    std::vector<Rule> rules;
    std::string error;
    EXPECT_FALSE(ParseRuleFile(c.text, "t.rules", &rules, &error)) << c.text;
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.text;
    EXPECT_TRUE(rules.empty()) << c.text;
  }
}

// Files read in turn make one set: an id from an earlier file may not come again.
TEST(RuleFile, IdsAreUniqueAcrossFiles) {
  std::vector<Rule> rules;
  std::string error;
  ASSERT_TRUE(ParseRuleFile("rule a\n describe: d\n pattern: x\n", "one.rules", &rules, &error));
  EXPECT_FALSE(ParseRuleFile("rule b\n describe: d\n pattern: y\nrule a\n describe: d\n",
                             "two.rules", &rules, &error));
  EXPECT_EQ(error, "two.rules:4: rule a is given again (first at one.rules:1)");
  EXPECT_EQ(rules.size(), 1u);  // nothing of the faulty file
}

std::string Shown(const std::vector<WordClause>& clauses) {
  std::string out;
  for (const WordClause& clause : clauses) {
    out += out.empty() ? "{" : " {";
    for (size_t i = 0; i < clause.size(); ++i) {
      out += (i > 0 ? " " : "") + std::string(clause[i].starts_word ? "<" : "") + clause[i].word +
             (clause[i].ends_word ? ">" : "");
    }
    out += "}";
  }
  return out;
}

// Words every match holds, with what the pattern says of their bounds ("<eval": no word byte
// before it); nothing where a match may hold none, or the syntax is not followed.
TEST(RequiredWords, WordsEveryMatchHolds) {
  const struct {
    const char* pattern;
    const char* words;
  } cases[] = {
      {"\\beval\\(", "{<eval>}"},
      {"(?i)\\b(?:eval|assert)\\([^;]*\\$_(?:GET|POST)\\b", "{<assert> <eval>} {<_get> <_post>}"},
      {"[Ss]ystem\\s*\\(", "{system}"},
      {"shell_exec|passthru", "{passthru shell_exec}"},
      {"colou?r_name", "{color_name colour_name}"},
      {"\\$\\w+\\(", ""},
      {"(?:eval|x)\\(", ""},  // "x(" holds no word of three bytes
      {"a.*b", ""},
      {"(?:exec)*\\(", ""},       // may match without it
      {"exec(?=\\()", "{exec}"},  // a lookahead's text is not part of the match
      {"\\x65val\\x28", "{eval>}"},
      {"\\Qbase64_decode(\\E", "{base64_decode>}"},
      {"(?x) eval", ""},  // extended syntax is not followed
      {"eval\\1", ""},    // nor back references
      {"gz(?:in|de)flate", "{gzdeflate gzinflate}"},
      {"[a-z]{2,}_exec", "{_exec}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Shown(RequiredWords(c.pattern)), c.words) << c.pattern;
}

// Literal texts every match holds in the view, punctuation and all, a small class read as its
// bytes ("^" marks a literal at the text's start); nothing where only a byte or two of
// letters, or no literal, is sure.
TEST(RequiredWords, LiteralsEveryMatchHolds) {
  const struct {
    const char* pattern;
    const char* literals;
  } cases[] = {
      {"\\beval\\(\\$_GET\\[", "{eval($_get[}"},
      {"[(,]'(?:exec|system)'[,)]",
       "{('exec') ('exec', ('system') ('system', ,'exec') ,'exec', ,'system') ,'system',}"},
      {"\\$\\{[^}]+\\}\\(", "{${} {}(}"},  // two bytes of punctuation tell something
      {"\\$\\w+\\(", ""},                  // one does not
      {"^'?(?:eval|assert)'", "{^'assert' ^'eval' ^assert' ^eval'}"},
      {"(?:^|[^>:$\\w])system\\(", "{system(}"},
      {"\\ba\\(", ""},  // a letter and a byte
      {"x(?:abc|[a-z]+)y", ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const WordClause& clause : RequiredLiterals(c.pattern)) {
      shown += shown.empty() ? "{" : " {";
      for (size_t i = 0; i < clause.size(); ++i) {
        shown += (i > 0 ? " " : "") + std::string(clause[i].at_start ? "^" : "") + clause[i].word;
      }
      shown += "}";
    }
    EXPECT_EQ(shown, c.literals) << c.pattern;
  }
}

// Constant strings the view joins into one word, whatever stands between them; strings whose
// join makes no word, and dots that join no strings, are no join.
TEST(ViewRewrites, StringsJoinedIntoAWord) {
  const struct {
    const char* raw;
    bool joins;
  } cases[] = {
      {"'sy'.'stem'", true},
      {"'sy' . \"stem\"", true},
      {"('sy') . ( 'stem')", true},
      {"'sy'/* c */.'stem'", true},
      {"'sy'.''.'stem'", true},
      {"'sy' // c\n . 'stem'", true},
      {"'sy'.b'stem'", true},
      {"'sy'.<<<E\nstem\nE;", true},
      {"<<<E\nsy\nE\n. 'stem';", true},
      {"'sy ' . 'stem'", false},
      {"'sy' . ' stem'", false},
      {"$a . 'stem'", false},
      {"'sy' . $b", false},
      {"$x = 3.14; 'a.b';", false},
      {"<<<E\nsy\nE;\n$b = $c . 'tem';", false},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinsAWord(c.raw), c.joins) << c.raw;
}

constexpr char kSet[] =
    "rule r.late\n describe: listed first, matches late\n pattern: zzz\n"
    "rule r.early\n describe: matches early\n pattern: \\beval\\(\n pattern: qqq\n"
    "rule r.tie\n describe: ends where r.early does\n pattern: val\\(\n"
    "rule r.score\n describe: two of three\n need: 2\n"
    " pattern: \\bsystem\\(\n pattern: \\$_GET\\b\n pattern: \\bbase64_decode\\(\n"
    "rule r.raw\n describe: an image header\n on: raw\n pattern: \\AGIF8[79]a\n";

TEST_F(Rules, FirstEndingMatchDecidesThenRuleOrder) {
  const auto set = Build(kSet);
  const struct {
    const char* text;
    const char* rule;  // null: no match
    uint64_t end;
  } cases[] = {
      {"zzz eval(", "r.late", 3},
      {"eval( zzz", "r.early", 5},  // r.tie ends there too, but is listed later
      {"x val( eval(", "r.tie", 6},
      {"system($_GET", "r.score", 12},
      {"system(system(", nullptr, 0},  // one pattern twice is one pattern
      {"$_GET base64_decode( zzz", "r.score", 20},
      {"GIF89a system(", nullptr, 0},  // a raw rule is not searched in the view
      {"nothing here", nullptr, 0},
  };
  for (const auto& c : cases) {
    RuleSet::Match match;
    const auto outcome = set->FindFirst(RuleTarget::kView, c.text, &scratch_, &match);
    if (c.rule == nullptr) {
      EXPECT_EQ(outcome, RuleSet::Outcome::kNone) << c.text;
      continue;
    }
    ASSERT_EQ(outcome, RuleSet::Outcome::kMatch) << c.text;
    EXPECT_EQ(set->rules()[match.rule].id, c.rule) << c.text;
    EXPECT_EQ(match.end, c.end) << c.text;
  }
  RuleSet::Match match;
  ASSERT_EQ(set->FindFirst(RuleTarget::kRaw, "GIF89a<?php", &scratch_, &match),
            RuleSet::Outcome::kMatch);
  EXPECT_EQ(set->rules()[match.rule].id, "r.raw");
  MatchSpan span;
  ASSERT_TRUE(set->Locate(RuleTarget::kView, 1, "ab qqq eval(", &span));
  EXPECT_EQ(span.start, 3u);
  EXPECT_EQ(span.end, 6u);
}

TEST_F(Rules, RefusedPatternNamesItsPlace) {
  std::string error;
  EXPECT_EQ(RuleSet::Build(Parse("rule a\n describe: d\n pattern: ok\n pattern: (unclosed\n"), "",
                           &error),
            nullptr);
  EXPECT_EQ(error.rfind("t.rules:4: pattern refused: ", 0), 0u) << error;
  EXPECT_EQ(RuleSet::Build(Parse("rule a\n describe: d\n pattern: x*\n"), "", &error), nullptr);
  EXPECT_EQ(error.rfind("t.rules:3: pattern refused: ", 0), 0u) << error;  // matches nothing
}

// The compiled form is taken back only for the same rules, and never trusted blindly.
TEST_F(Rules, CompiledFormRoundTripAndStaleForms) {
  const auto first = Build(kSet);
  ASSERT_FALSE(first->restored());
  const std::string saved = first->Save();
  if (saved.empty()) GTEST_SKIP() << "this engine keeps no compiled form";
  EXPECT_TRUE(RuleSet::SavedFor(saved, first->key()));

  const auto again = Build(kSet, saved);
  EXPECT_TRUE(again->restored());
  EXPECT_EQ(again->key(), first->key());
  RuleSet::Match match;
  ASSERT_EQ(again->FindFirst(RuleTarget::kView, "system($_GET", &scratch_, &match),
            RuleSet::Outcome::kMatch);
  EXPECT_EQ(again->rules()[match.rule].id, "r.score");

  std::string other(kSet);
  other.replace(other.find("zzz"), 3, "yyy");
  const auto changed = Build(other, saved);
  EXPECT_FALSE(changed->restored());
  EXPECT_NE(changed->key(), first->key());
  ASSERT_EQ(changed->FindFirst(RuleTarget::kView, "yyy", &scratch_, &match),
            RuleSet::Outcome::kMatch);

  std::string damaged = saved;
  damaged.resize(damaged.size() / 2);
  EXPECT_FALSE(Build(kSet, damaged)->restored());
  std::string garbled = saved;
  for (size_t i = garbled.size() / 2; i < garbled.size(); ++i) garbled[i] = 'x';
  const auto rebuilt = Build(kSet, garbled);
  EXPECT_FALSE(rebuilt->restored());
  EXPECT_EQ(rebuilt->FindFirst(RuleTarget::kView, "eval(", &scratch_, &match),
            RuleSet::Outcome::kMatch);
}

// The databases that show where a match lies are kept after the form when asked for, read only
// when a match is first shown, and give what compiling them gives; kept ones that are damaged or
// missing are compiled instead.
TEST_F(Rules, LocatingDatabasesAreKeptAfterTheForm) {
  const auto compiled = Build(kSet);
  compiled->MakeLocators();
  const std::string saved = compiled->Save();
  if (saved.empty()) GTEST_SKIP() << "this engine keeps no compiled form";
  const uint64_t length = RuleSet::SavedLength(saved.substr(0, 200), compiled->key());
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, saved.size());
  EXPECT_EQ(RuleSet::SavedLength(saved.substr(0, 200), "another key"), 0u);
  std::string garbled = saved;
  for (size_t i = length + 20; i < garbled.size(); i += 7) garbled[i] = 'x';

  const struct {
    const char* name;
    std::string locators;  // what the source gives
  } sources[] = {{"kept", saved}, {"garbled", garbled}, {"cut", saved.substr(0, length + 30)}};
  const char* texts[] = {"a eval( zzz", "x val( eval(", "$_GET base64_decode( system("};
  for (const auto& source : sources) {
    const auto restored = Build(kSet, std::string_view(saved).substr(0, length));
    ASSERT_TRUE(restored->restored()) << source.name;
    int reads = 0;
    restored->KeepLocatorSource([&] {
      ++reads;
      return source.locators;
    });
    RuleSet::Match match;
    ASSERT_EQ(restored->FindFirst(RuleTarget::kView, "nothing", &scratch_, &match),
              RuleSet::Outcome::kNone);
    EXPECT_EQ(reads, 0) << source.name;
    for (const char* text : texts) {
      ASSERT_EQ(restored->FindFirst(RuleTarget::kView, text, &scratch_, &match),
                RuleSet::Outcome::kMatch)
          << text;
      MatchSpan want;
      MatchSpan got;
      ASSERT_TRUE(compiled->Locate(RuleTarget::kView, match.rule, text, &want)) << text;
      ASSERT_TRUE(restored->Locate(RuleTarget::kView, match.rule, text, &got)) << text;
      EXPECT_EQ(got.start, want.start) << source.name << ": " << text;
      EXPECT_EQ(got.end, want.end) << source.name << ": " << text;
    }
    EXPECT_EQ(reads, 1) << source.name;
  }
}

// Whatever the view makes of a file, a view rule that matches it was not ruled out by the raw
// bytes; and a file with none of the words, nor a rewrite that could make one, is.
TEST_F(Rules, PrefilterNeverRulesOutAMatch) {
  const auto set = Build(
      "rule v.system\n describe: d\n pattern: \\bsystem\\(\\$_GET\\b\n"
      "rule v.eval\n describe: d\n pattern: \\beval\\(\n");
  const char* may_match[] = {
      "<?php eval($_POST['x']);",
      "<?php system($_GET['c']);",
      "<?php EVAL /* x */ ($a);",
      "<?php $f = 'sys'.'tem'; $f($_GET['c']);",
      "<?php $f = 'sys'  /* c */\n . \"tem\"; $f($_GET['c']);",
      "<?php $f = \"\\x73ystem\"; $f($_GET['c']);",
      "<?php $f = \"\\163ystem\"; $f($_GET['c']);",
      "<?php $g = 'ev'.''.'al'; $g($x);",
      "<?php $f = ('sy') . ( 'stem'); $f($_GET['c']);",
      "<?php $f = 'sy' // the rest\n  . 'stem'; $f($_GET['c']);",
      "<?php $f = 'sy' # the rest\n  . b'stem'; $f($_GET['c']);",
      "<?php $f = <<<E\nsys\nE . 'tem';",
      "<?php $f = 'sys' . <<<'E'\ntem\nE;",
      "<?php $f = \"\\neval(\";",
      "<?php eval(base64_decode('c3lzdGVtKCRfR0VUWydjJ10pOw=='));",
      "<?php include 'data://text/plain;base64,ZXZhbCgkYSk7';",
  };
  for (const char* text : may_match) {
    EXPECT_TRUE(set->ViewMayMatch(text, &scratch_)) << text;
  }
  const char* ruled_out[] = {
      "<?php echo 'hello';",
      "<?php $stmt->execute(); $x = 'evaluate(' . $y;",
      "<?php $a = 'sys' . ' tem'; $b = \"\\n\";",
      "<?php // filesystem($_GET)\n",
      "<?php $a = <<<E\nsys\nE;\n$b = $c . 'tem';",
  };
  for (const char* text : ruled_out) {
    EXPECT_FALSE(set->ViewMayMatch(text, &scratch_)) << text;
  }
  for (const char* text : may_match) {
    RuleSet::Match match;
    const PhpView view = BuildPhpView(text);
    if (set->FindFirst(RuleTarget::kView, view.text, &scratch_, &match) ==
        RuleSet::Outcome::kMatch) {
      EXPECT_TRUE(set->ViewMayMatch(text, &scratch_)) << text;
    }
  }
}

// A view is searched only by the rules whose literals it holds: what they find is what every
// rule finds. The same rules with a way to match that no literal tells ("|[\\x00]{4}", never
// in these texts) are searched whole, and give the same matches.
TEST_F(Rules, LiteralGateNeverRulesOutAMatch) {
  const std::string rules =
      "rule g.call\n describe: d\n pattern: [(,]'(?:exec|system)'[,)]\n"
      "rule g.first\n describe: d\n pattern: ^'?(?:eval|assert)'\n"
      "rule g.case\n describe: d\n pattern: (?i)\\bShell_Exec\\(\\$_GET\n"
      "rule g.score\n describe: d\n need: 2\n pattern: ='system';\n"
      " pattern: \\$\\w+\\(\\$_POST\n pattern: \\$\\{[^}]+\\}\\(\n"
      "rule g.bound\n describe: d\n pattern: \\bpreg_replace\\('/[^/]*/e'\n";
  std::string whole;
  for (size_t at = 0, end; at < rules.size(); at = end + 1) {
    end = rules.find('\n', at);
    std::string line = rules.substr(at, end - at);
    if (line.rfind(" pattern: ", 0) == 0) line = " pattern: (?:" + line.substr(10) + ")|[\\x00]{4}";
    whole += line + "\n";
  }
  const auto gated = Build(rules);
  const auto searched = Build(whole);
  const char* texts[] = {
      "x('system');",
      "f(1,'exec')",
      "'eval'(1)",
      "eval'",
      "x 'eval'",
      "SHELL_EXEC($_GET",
      "shell_exec($_GET",
      "$a='system';$b($_POST)",
      "$a='system';",
      "${'a'}($x);$f='system';",
      "$b($_POST)",
      "preg_replace('/a/e'",
      "preg_replace('/a/i'",
      "",
      "nothing at all",
  };
  for (const char* text : texts) {
    RuleSet::Match a;
    RuleSet::Match b;
    const auto outcome = gated->FindFirst(RuleTarget::kView, text, &scratch_, &a);
    ASSERT_EQ(outcome, searched->FindFirst(RuleTarget::kView, text, &scratch_, &b)) << text;
    if (outcome != RuleSet::Outcome::kMatch) continue;
    EXPECT_EQ(a.rule, b.rule) << text;
    EXPECT_EQ(a.end, b.end) << text;
  }
}

TEST_F(Rules, ExaminationTellsRuleLayerOffsetAndText) {
  const auto set = Build(
      "rule v.eval\n describe: d\n pattern: \\beval\\(\\$_POST\\['x'\\]\\)\n"
      "rule r.gif\n describe: d\n on: raw\n pattern: \\AGIF8[79]a\n"
      "rule r.late\n describe: d\n on: raw\n pattern: trailer\n");
  const struct {
    std::string raw;
    const char* rule;  // null: no hit
    uint64_t offset;
    uint64_t line;
    const char* text;
  } cases[] = {
      {"<?php eval($_POST['x']);", "v.eval", 6, 1, "eval($_POST['x'])"},
      {"<?php\n\n  eval($_POST['x']);", "v.eval", 9, 3, "eval($_POST['x'])"},
      {"GIF89a<?php eval($_POST['x']);", "r.gif", 0, 1, "GIF89a"},
      {"<?php eval($_POST['x']); // trailer", "v.eval", 6, 1, "eval($_POST['x'])"},
      {"trailer <?php eval($_POST['x']);", "r.late", 0, 1, "trailer"},
      {"eval($_POST['x']);", nullptr, 0, 0, ""},  // no open tag: left to the signatures
  };
  for (const auto& c : cases) {
    RuleHit hit;
    const RuleVerdict verdict = ExamineRules(*set, c.raw, true, &scratch_, &hit);
    if (c.rule == nullptr) {
      EXPECT_EQ(verdict, RuleVerdict::kNoHit) << c.raw;
      continue;
    }
    ASSERT_EQ(verdict, RuleVerdict::kHit) << c.raw;
    EXPECT_EQ(set->rules()[hit.rule].id, c.rule) << c.raw;
    EXPECT_EQ(hit.layer, "") << c.raw;
    EXPECT_TRUE(hit.located) << c.raw;
    EXPECT_EQ(hit.offset, c.offset) << c.raw;
    EXPECT_EQ(hit.line, c.line) << c.raw;
    EXPECT_EQ(hit.text, c.text) << c.raw;
  }
  // Not located: only the rule.
  RuleHit hit;
  ASSERT_EQ(ExamineRules(*set, cases[0].raw, false, &scratch_, &hit), RuleVerdict::kHit);
  EXPECT_FALSE(hit.located);
  EXPECT_EQ(hit.text, "");
}

// A match inside decoded text is told by its layer, at the outermost decoder call; a long match
// is cut to kMaxShownBytes.
TEST_F(Rules, LayerHitsAndLongMatches) {
  const auto set = Build("rule v.eval\n describe: d\n pattern: \\beval\\(\\$_POST\\b[^;]*\n");
  // base64 of "eval($_POST['x']);"
  const std::string raw = "<?php echo 1; eval(base64_decode('ZXZhbCgkX1BPU1RbJ3gnXSk7'));";
  const PhpView view = BuildPhpView(raw);
  const std::vector<DecodedLayer> layers = DecodeLayers(view);
  RuleHit hit;
  const RuleVerdict verdict = ExamineRules(*set, raw, true, &scratch_, &hit);
  if (layers.empty()) {
    EXPECT_EQ(verdict, RuleVerdict::kNoHit);
  } else {
    ASSERT_EQ(verdict, RuleVerdict::kHit);
    EXPECT_EQ(hit.layer, layers.front().name);
    EXPECT_EQ(hit.offset, view.RawOffset(layers.front().view_offset));
    EXPECT_EQ(hit.text, "eval($_POST['x'])");
  }
  const std::string long_call = "<?php eval($_POST[" + std::string(200, 'a') + "]);";
  ASSERT_EQ(ExamineRules(*set, long_call, true, &scratch_, &hit), RuleVerdict::kHit);
  EXPECT_EQ(hit.text, "eval($_POST[" + std::string(kMaxShownBytes - 12, 'a'));
}

}  // namespace
}  // namespace quarnel
