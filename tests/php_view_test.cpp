// The PHP-aware view: a table of texts and the views PHP's own reading of them calls for, where
// each view maps back into the raw text, and hostile texts that must cost no more than their size.
#include "engine/detect/php_view.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quarnel {
namespace {

struct ViewCase {
  std::string raw;
  std::string view;
  PhpStart start = PhpStart::kHtml;
};

TEST(PhpView, Table) {
  const ViewCase cases[] = {
      // Names fold to lower case; variables keep theirs; white space goes but between words.
      {"<?php ECHO StrToUpper( $Var ) ;", "echo strtoupper($Var);"},
      {"<?php $o -> DoThing(); Foo :: BAR; \\Name\\Space\\Fn();",
       "$o->dothing();foo::bar;\\name\\space\\fn();"},
      {"<?php new  ReflectionFunction ( $f ) ;\n\treturn\n$x ;",
       "new reflectionfunction($f);return $x;"},
      {"<?php $a = $b instanceof C; ( STRING ) $x;", "$a=$b instanceof c;(string)$x;"},
      {"<?php echo 1 . 2, 1.5e+3, .5;", "echo 1 .2,1.5e+3,.5;"},
      // Comments; a one-line comment ends before "?>"; "#[" opens an attribute.
      {"<?php a(); // x ?> <b>html</b> <?php b();", "a();;b();"},
      {"<?php a(); # c ?>\nb(); /* ?> */ c();", "a();;"},
      {"<?php a(); # c\nb(); /* ?> */ c();", "a();b();c();"},
      {"<?php #[Attr]\nfunction f() {}", "#[attr]function f(){}"},
      {"<?php a/**/b //\r\nc", "a b c"},
      // Single quotes know only \' and \\.
      {"<?php $s = 'it\\'s \\\\ \\n \\x41 \"';", "$s='it\\'s \\\\ \\\\n \\\\x41 \"';"},
      // ... and end at the first quote after an even run of backslashes, or with the text.
      {"<?php $a = 'x\\\\'; $b = 1;", "$a='x\\\\';$b=1;"},
      {"<?php $a = 'x\\\\\\'y'; f();", "$a='x\\\\\\'y';f();"},
      {"<?php $a = '\\\\\\\\'; f();", "$a='\\\\\\\\';f();"},
      {"<?php $a = 'a\\'b\\\\'; f();", "$a='a\\'b\\\\';f();"},
      {"<?php $a = 'ab\\", "$a='ab\\\\'"},
      // Double quotes: PHP's escapes, decoded; what is no escape keeps its backslash.
      {"<?php \"\\x73ystem\\t\\101\\u{e9}\\e\\$x\\\"\\'\";",
       "'system\t"
       "A\xC3\xA9\x1b$x\"\\\\\\''"
       ";"},
      {"<?php \"\\400\\q\\x\\u{110000}\\u41\";",
       std::string("'\0", 2) + "\\\\q\\\\x\\\\u{110000}\\\\u41';"},
      // Interpolation: "..." with the plain parts decoded, the variables as they stand and the
      // code in braces read as code.
      {"<?php \"a $b[0] $c->d {$E->F['G']} ${h} \\$i \\\\ \\\"q\\\" \\x41\";",
       "\"a $b[0] $c->d {$E->f['G']} ${h} \\$i \\\\ \\\"q\\\" A\";"},
      {"<?php \"{$a[\"k\"]}\" . 'x';", "\"{$a['k']}\".'x';"},
      // Constant strings joined across ".", unless the right one is called or indexed.
      {"<?php $f = 'sy' . 'st' . \"em\";", "$f='system';"},
      {"<?php $f = 'sy' /* c */ . // x\n 'stem';", "$f='system';"},
      {"<?php 'sys'.'tem'($x); 'a'.'bc'[1]; 'a'.'b'::c;",
       "'sys'.'tem'($x);'a'.'bc'[1];'a'.'b'::c;"},
      {"<?php $x . 'a' . 'b' . $y . 'c' . \"d$e\" . 'f';", "$x.'ab'.$y.'c'.\"d$e\".'f';"},
      {"<?php b'x' . B\"y\" . 1;", "'xy'.1;"},
      // Variables named by constant strings.
      {"<?php ${'_GE'.'T'}['c']; ${\"_POST\"}; $ { '_COOKIE' };", "$_GET['c'];$_POST;$_COOKIE;"},
      {"<?php $GLOBALS['_GET']['c']; $GLOBALS [\"_SER\".\"VER\"];", "$_GET['c'];$_SERVER;"},
      {"<?php $GLOBALS['a b']; $GLOBALS[$k]; ${'a'.$b}; ${${'x'}}; $globals['x'];",
       "$GLOBALS['a b'];$GLOBALS[$k];${'a'.$b};${$x};$globals['x'];"},
      {"<?php \"{${'_GET'}['x']} ${'_POST'}\";", "\"{$_GET['x']} $_POST\";"},
      // Heredoc: the closing name's indentation comes off every line; nowdoc: no escapes.
      {"<?php $h = <<<EOT\n  a\\tb \"q\" \\x41\n    c\n  EOT;\n", "$h='a\tb \"q\" A\n  c';"},
      {"<?php $n = <<<'X'\nraw \\x41 'q' \\\\\nX;", "$n='raw \\\\x41 \\'q\\' \\\\\\\\';"},
      {"<?php $i = <<<\"X\"\nhi $name {$o['k']}\nX . 'z';", "$i=\"hi $name {$o['k']}\".'z';"},
      {"<?php $e = <<<A\nA;\n$s = <<<B\nsys\nB . 'tem';", "$e='';$s='system';"},
      // Only the code of a file; each "?>" is a ";"; "<?=" echoes.
      {"text <?php a(); ?> more <?= $x ?> end <? b() ?>\n", "a();;echo $x;b();"},
      {"<?xml version=\"1.0\"?><?phpx a(); ?><?", ""},
      {"<?PHP\nA();", "a();"},
      {"<?php", ""},
      // Shell commands stay as written.
      {"<?php `ls $D`; ", "`ls $D`;"},
      // "__halt_compiler();" ends the code; a method of that name does not.
      {"<?php $o->__halt_compiler(); a(); __HALT_COMPILER(); b(); ?> <?php c();",
       "$o->__halt_compiler();a();__halt_compiler();"},
      // Code handed to eval: PHP from the first byte.
      {"EVAL ( $x ) ;", "eval($x);", PhpStart::kCode},
      {"a(); ?>html<?php b();", "a();;b();", PhpStart::kCode},
      {"\n<?php a();", "a();", PhpStart::kCode},
  };
  for (const ViewCase& c : cases) {
    EXPECT_EQ(BuildPhpView(c.raw, c.start).text, c.view) << c.raw;
  }
}

TEST(HoldsPhpOpenTag, Tags) {
  EXPECT_TRUE(HoldsPhpOpenTag("x <?php\necho 1;"));
  EXPECT_TRUE(HoldsPhpOpenTag("<?PhP"));
  EXPECT_TRUE(HoldsPhpOpenTag("<?=$x?>"));
  EXPECT_TRUE(HoldsPhpOpenTag("<? echo 1; ?>"));
  EXPECT_FALSE(HoldsPhpOpenTag("<?xml version=\"1.0\"?>"));
  EXPECT_FALSE(HoldsPhpOpenTag("<?phpinfo();"));
  EXPECT_FALSE(HoldsPhpOpenTag("<?"));
  EXPECT_FALSE(HoldsPhpOpenTag("no tag < ? php"));
}

// Each token of the view maps to where it stands in the raw text.
TEST(PhpView, RawOffsetFindsTheTokens) {
  const std::string raw =
      "<html><?php\n  EVAL ( $_POST [ \"x\" ] ) ; // note\n$f = 'sy' .\n 'stem';\n"
      "${'_GE'.'T'} ; ?>x<?= $y;";
  const PhpView view = BuildPhpView(raw);
  ASSERT_EQ(view.text, "eval($_POST['x']);$f='system';$_GET;;echo $y;");
  const struct {
    std::string in_view;
    std::string in_raw;
  } tokens[] = {{"eval", "EVAL"}, {"$_POST", "$_POST"}, {"'x'", "\"x\""},
                {"$f", "$f"},     {"'system'", "'sy'"}, {"stem", "stem"},
                {"$_GET", "${"},  {"echo", "<?="},      {"$y", "$y"}};
  for (const auto& t : tokens) {
    EXPECT_EQ(view.RawOffset(view.text.find(t.in_view)), raw.find(t.in_raw)) << t.in_view;
  }
  uint64_t last = 0;
  for (uint64_t at = 0; at <= view.text.size(); ++at) {
    const uint64_t r = view.RawOffset(at);
    EXPECT_GE(r, last);
    EXPECT_LE(r, raw.size());
    last = r;
  }
}

std::string Repeat(const std::string& piece, size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += piece;
  return s;
}

// Hostile texts of 2 MB: each view stays within twice the text, comes out whole, and (not timed
// here, but a quadratic pass would run for hours) in one pass.
TEST(PhpView, HostileTextsStayLinear) {
  const size_t size = 2u << 20;
  const std::string pieces = Repeat("'a'.", size);
  const PhpView j = BuildPhpView("<?php $x=" + pieces + "'a';");
  EXPECT_EQ(j.text, "$x='" + std::string(pieces.size() / 4 + 1, 'a') + "';");

  const std::string nested = "<?php " + Repeat("${", size) + "'x'" + Repeat("}", size);
  EXPECT_TRUE(BuildPhpView(nested).text.starts_with("${${${"));

  const std::vector<std::string> texts = {
      nested,
      "<?php " + Repeat("\"{$a[", size),
      "<?php " + Repeat("<<<A\n{$x[", size),
      "<?php " + Repeat("'a'.\"b$c\".", size),
      "<?php " + Repeat("$GLOBALS[", size),
      "<?php " + Repeat("\"\\u{1111111", size),
      "<?php " + Repeat("<<<AAAAAAAAAAAAAAAA\nAAAAAAAAAAAAAAA\n", size),
      "<?php " + Repeat("?><?=", size),
      "<?php " + Repeat("\"'\\\\", size) + "\"",
      "<?php /*" + Repeat("*", size),
      Repeat("<?php $x // ?>", size),
  };
  for (const std::string& text : texts) {
    const PhpView v = BuildPhpView(text);
    EXPECT_LE(v.text.size(), 2 * text.size() + 64) << text.substr(0, 20);
    EXPECT_LE(v.RawOffset(v.text.size()), text.size());
  }
}

// Random PHP-like texts: whatever their shape, the view keeps its bounds and its anchors ascend,
// and is the same text without them.
TEST(PhpView, RandomTextsKeepTheBounds) {
  const std::string pieces[] = {"<?php ", "?>",
                                "<?=",    "'",
                                "\"",     "\\",
                                "$",      "{",
                                "}",      "[",
                                "]",      "${",
                                "{$",     "<<<A\n",
                                "\nA",    "<<<'B'\n",
                                "\nB;",   "//",
                                "#",      "/*",
                                "*/",     "\n",
                                " ",      ".",
                                "a",      "GLOBALS",
                                "x1",     "`",
                                "(",      ")",
                                ";",      "\\x4",
                                "\\u{7",  "__halt_compiler",
                                "b'"};
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const size_t count = rng() % 60;
    for (size_t k = 0; k < count; ++k) text += pieces[rng() % std::size(pieces)];
    for (PhpStart start : {PhpStart::kHtml, PhpStart::kCode}) {
      const PhpView v = BuildPhpView(text, start);
      ASSERT_LE(v.text.size(), 2 * text.size() + 64) << text;
      for (size_t k = 1; k < v.anchors.size(); ++k) {
        ASSERT_LT(v.anchors[k - 1].view, v.anchors[k].view) << text;
        ASSERT_LE(v.anchors[k - 1].raw, v.anchors[k].raw) << text;
      }
      ASSERT_LE(v.RawOffset(v.text.size()), text.size()) << text;
      // Offsets are only kept or not: the text is the same.
      ASSERT_EQ(BuildPhpView(text, start, /*with_offsets=*/false).text, v.text) << text;
    }
  }
}

}  // namespace
}  // namespace quarnel
