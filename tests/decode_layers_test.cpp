// Decoded layers: payloads wrapped by PHP's decoders in any order, held in variables or given as
// data: URIs, found and decoded without running anything, within the limits of depth, size and
// count; and a file's examination looking into each of them.
#include "engine/detect/decode_layers.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/detect/detector.h"
#include "engine/detect/rule_file.h"
#include "engine/detect/rule_set.h"

namespace quarnel {
namespace {

std::string Base64(const std::string& in) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t k = 0; k < in.size(); k += 3) {
    uint32_t v = static_cast<unsigned char>(in[k]) << 16;
    if (k + 1 < in.size()) v |= static_cast<unsigned char>(in[k + 1]) << 8;
    if (k + 2 < in.size()) v |= static_cast<unsigned char>(in[k + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += k + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += k + 2 < in.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// zlib's deflate with the window bits of gzdeflate (-15), gzcompress (15) or gzencode (31).
std::string Deflate(const std::string& in, int window_bits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string Hex(const std::string& in) {
  std::string out;
  for (unsigned char c : in) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  return out;
}

std::vector<DecodedLayer> LayersOf(const std::string& php, const LayerLimits& limits = {}) {
  return DecodeLayers(BuildPhpView(php), limits);
}

struct LayerCase {
  std::string php;
  std::string name;  // of the one layer expected
  std::string view;
};

// Each decoder and source, in the cases PHP's names ignore.
std::vector<LayerCase> ChainCases() {
  const std::string code = "system($_GET['c']);";
  const std::string reversed(code.rbegin(), code.rend());
  const LayerCase cases[] = {
      {"<?php eval(gzinflate(base64_decode('" + Base64(Deflate(code, -15)) + "')));",
       "base64_decode>gzinflate", code},
      {"<?php eval(base64_decode(gzuncompress(hex2bin('" + Hex(Deflate(Base64(code), 15)) +
           "'))));",
       "hex2bin>gzuncompress>base64_decode", code},
      {"<?php eval(gzdecode(base64_decode('" + Base64(Deflate(code, 31)) + "')));",
       "base64_decode>gzdecode", code},
      {"<?php eval(str_rot13(strrev(';)1(heugffnc')));", "strrev>str_rot13", "passthru(1);"},
      {"<?php eval(StrRev(Str_Rot13 ( 'flfgrz($_TRG[\\'p\\']);' )));", "str_rot13>strrev",
       BuildPhpView(reversed, PhpStart::kCode).text},
      {"<?php eval(rawurldecode(urldecode('system%2528%2524_GET%255B1%255D%2529%253B')));",
       "urldecode>rawurldecode", "system($_GET[1]);"},
      {"<?php echo convert_uudecode('*<WES=&5M*#$I.P``\n`\n');", "convert_uudecode", "system(1);"},
      // A variable given the literal earlier; its last constant counts.
      {"<?php $k = 'x'; $k = '" + Base64(code) + "';\nif ($k == 'y') {}\neval(base64_decode($k));",
       "base64_decode", code},
      // A decoder called through a variable; PHP's function names ignore case.
      {"<?php $f = 'base' . '64_decode'; eval($f('" + Base64(code) + "', true));", "base64_decode",
       code},
      {"<?php $f = 'STR_ROT13'; eval($f('flfgrz(1);'));", "str_rot13", "system(1);"},
      {"<?php eval('str_rot13'('flfgrz(1);'));", "str_rot13", "system(1);"},
      // data: URIs: include reads a file, so markup comes first; file_get_contents returns text.
      {"<?php include 'data://text/plain;base64," + Base64("<b>x</b><?php " + code) + "';",
       "data:base64", code},
      {"<?php require_once('data:text/plain,%3C%3Fphp+system(%24_GET%5B%27c%27%5D)%3B');",
       "data:", code},
      {"<?php eval(file_get_contents('data:;base64," + Base64(code) + "'));", "data:base64", code},
      // Decoded markup is a page: only its PHP is code.
      {"<?php echo base64_decode('" + Base64("<p>eval(x)</p><?php " + code) + "');",
       "base64_decode", code},
  };
  return std::vector<LayerCase>(std::begin(cases), std::end(cases));
}

TEST(DecodeLayers, ChainsAndSources) {
  for (const LayerCase& c : ChainCases()) {
    const std::vector<DecodedLayer> layers = LayersOf(c.php);
    ASSERT_EQ(layers.size(), 1u) << c.php;
    EXPECT_EQ(layers[0].name, c.name) << c.php;
    EXPECT_EQ(layers[0].view.text, c.view) << c.php;
  }
}

// A file is examined in every layer of it that a rule matches: the rule set's look for the
// words a layer needs, which spares most views the decoders' search, misses none.
TEST(DecodeLayers, ExaminationLooksIntoEveryLayer) {
  std::string why;
  if (!PatternEngineAvailable(&why)) GTEST_SKIP() << why;
  std::vector<Rule> rules;
  ASSERT_TRUE(ParseRuleFile("rule v.run\n describe: d\n pattern: \\b(?:system|passthru)\\(\n",
                            "t.rules", &rules, &why))
      << why;
  const std::unique_ptr<RuleSet> set = RuleSet::Build(rules, "", &why);
  ASSERT_NE(set, nullptr) << why;
  RuleScratch scratch;
  for (const LayerCase& c : ChainCases()) {
    RuleSet::Match match;
    if (set->FindFirst(RuleTarget::kView, c.view, &scratch, &match) != RuleSet::Outcome::kMatch ||
        set->FindFirst(RuleTarget::kView, BuildPhpView(c.php).text, &scratch, &match) !=
            RuleSet::Outcome::kNone) {
      continue;  // not a match of the layer's alone
    }
    RuleHit hit;
    ASSERT_EQ(ExamineRules(*set, c.php, true, &scratch, &hit), RuleVerdict::kHit) << c.php;
    EXPECT_EQ(hit.layer, c.name) << c.php;
  }
}

TEST(DecodeLayers, WhatIsNoLayer) {
  const std::string cases[] = {
      "<?php echo base64_decode('YWJj');",          // too short to tell from noise
      "<?php echo hex2bin('6162');",                //
      "<?php echo hex2bin('not hex at all, no');",  // PHP returns false
      "<?php echo base64_decode($unknown);",        // nothing known of the variable
      "<?php $k = 'c3lzdGVtKDEpOw=='; $k = f($k); echo base64_decode($k);",  // no longer known
      "<?php $k = 'c3lzdGVtKDEpOw=='; $k .= 'x'; echo base64_decode($k);",   //
      "<?php echo strrev(''), urldecode(' '), strrev($nothing);",            // nothing to look at
      "<?php echo base64_decode('c3lzdGVtKDEpOw==' . $x);",   // an expression, not a literal
      "<?php echo $o->base64_decode('c3lzdGVtKDEpOw==');",    // a method of that name
      "<?php include 'lib/data:x.php';",                      // no data: URI
      "<?php $s = 'base64_decode(\\'c3lzdGVtKDEpOw==\\')';",  // a string, not a call
  };
  for (const std::string& php : cases) EXPECT_TRUE(LayersOf(php).empty()) << php;
}

// A layer's own layers come after it; each names the whole way from the file; raw offsets point
// at the outermost call in the file.
TEST(DecodeLayers, LayersWithinLayersBreadthFirst) {
  const std::string inner = "assert($_POST['p']);";
  const std::string middle = "eval(base64_decode('" + Base64(inner) + "'));";
  const std::string php = "<?php\n$a = 1;\neval(gzinflate(base64_decode('" +
                          Base64(Deflate(middle, -15)) + "')));\necho strrev(';)1(metsys');";
  const PhpView view = BuildPhpView(php);
  const std::vector<DecodedLayer> layers = DecodeLayers(view);
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0].name, "base64_decode>gzinflate");
  EXPECT_EQ(layers[0].view.text, middle);
  EXPECT_EQ(view.RawOffset(layers[0].view_offset), php.find("gzinflate"));
  EXPECT_EQ(layers[1].name, "strrev");
  EXPECT_EQ(layers[1].view.text, "system(1);");
  EXPECT_EQ(view.RawOffset(layers[1].view_offset), php.find("strrev"));
  EXPECT_EQ(layers[2].name, "base64_decode>gzinflate>base64_decode");
  EXPECT_EQ(layers[2].view.text, inner);
  EXPECT_EQ(view.RawOffset(layers[2].view_offset), php.find("gzinflate"));
}

TEST(DecodeLayers, Limits) {
  // Depth: ten decoders in a row stop after the allowed number.
  std::string payload = "system(1);";
  std::string calls = "";
  for (int k = 0; k < 10; ++k) {
    payload = Base64(payload);
    calls += "base64_decode(";
  }
  const std::string php = "<?php eval(" + calls + "'" + payload + "'" + std::string(10, ')') + ");";
  LayerLimits shallow;
  shallow.max_depth = 3;
  for (const DecodedLayer& layer : LayersOf(php, shallow)) {
    EXPECT_LE(std::count(layer.name.begin(), layer.name.end(), '>'), 2) << layer.name;
  }
  const std::vector<DecodedLayer> deep = LayersOf(php, {});
  ASSERT_FALSE(deep.empty());
  EXPECT_EQ(std::count(deep.back().name.begin(), deep.back().name.end(), '>'), 7);

  // A bomb: 64 MB of zeros in 64 KB; inflating stops at the byte budget.
  const std::string bomb = Base64(Deflate(std::string(64u << 20, '\0'), -15));
  LayerLimits small;
  small.max_total_bytes = 1u << 20;
  const std::vector<DecodedLayer> layers =
      LayersOf("<?php eval(gzinflate(base64_decode('" + bomb + "')));", small);
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0].name, "base64_decode>gzinflate");
  size_t total = 0;
  for (const DecodedLayer& layer : layers) total += layer.view.text.size();
  EXPECT_LE(total, 2 * small.max_total_bytes);

  // Count: a file with 300 decoded calls gives at most max_layers layers.
  std::string many = "<?php ";
  for (int k = 0; k < 300; ++k)
    many += "echo base64_decode('" + Base64("echo " + std::to_string(k) + ";") + "');";
  EXPECT_EQ(LayersOf(many).size(), 256u);
  LayerLimits few;
  few.max_layers = 5;
  const std::vector<DecodedLayer> five = LayersOf(many, few);
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(five[4].view.text, "echo 4;");
}

// Decoding only reads: a payload that would leave a file behind if it ran leaves none.
TEST(DecodeLayers, NothingRuns) {
  const std::filesystem::path marker =
      std::filesystem::temp_directory_path() / "quarnel-layer-ran.txt";
  std::filesystem::remove(marker);
  const std::string code = "file_put_contents(\"" + marker.generic_string() + "\", 1); `touch " +
                           marker.generic_string() + "`;";
  const std::vector<DecodedLayer> layers = LayersOf("<?php eval(base64_decode('" + Base64(code) +
                                                    "')); include 'data:,<?php " + code + "';");
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_NE(layers[0].view.text.find("file_put_contents("), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace quarnel
