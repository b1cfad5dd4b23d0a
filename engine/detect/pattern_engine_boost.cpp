// The rules' patterns through Boost.Regex, header only: the engine of builds without Vectorscan
// (the Windows edition), and of a Linux build that asks for it (-DQUARNEL_RULES_ENGINE=boost), to
// check the two against each other. Each pattern is compiled alone, rewritten first so that Boost
// reads it as Vectorscan does (Translator), and is searched only in a text that holds the words
// every match of it holds (required_words.h), looked for in one pass for all the patterns.
// Nothing compiled can be kept: Save gives nothing.
//
// A backtracking search can run for very long. Boost gives up on one that visits more states than
// it allows (about the text's length times the square of the pattern's size, or the square of the
// length up to 10^8), or whose backtracking stack outgrows BOOST_REGEX_MAX_BLOCKS blocks of 4 KiB;
// such a search counts as no match of that pattern in that text.
#define BOOST_REGEX_STANDALONE
#define BOOST_REGEX_MAX_BLOCKS 8192
#include <boost/regex.hpp>
#include <boost/version.hpp>

#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>
#include <climits>
#include <locale>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>

#include "engine/base/text.h"
#include "engine/detect/pattern_engine.h"
#include "engine/detect/required_words.h"

namespace quarnel {

using Regex = boost::basic_regex<char, boost::cpp_regex_traits<char>>;
using Matches = boost::match_results<const char*>;
namespace rc = boost::regex_constants;

struct PatternScratch::State {
  std::vector<uint8_t> present;  // per word of the finder searched last: in the text
  Matches matches;
};

PatternScratch::PatternScratch() = default;
PatternScratch::~PatternScratch() = default;

namespace {

// A match that ends at a tried end is checked with this many bytes after it in view: what "\b",
// "\B", "$" and "\Z" look at there.
constexpr uint64_t kMargin = 2;
// A located match is extended this far at most.
constexpr uint64_t kReach = 4096;
// A match tried at one place is looked for this far on, before Boost's own search takes over.
constexpr uint64_t kWindow = 4096;

// A pattern as Vectorscan reads it, in Boost's perl syntax: "." outside (?s) is "[^\n]" (Boost's
// stops at "\r" and "\f" too); "^" is "\A", "$" and "\Z" are before one final "\n" at most, and
// under (?m) both are at line breaks ("\n" only); "\h" and "\v" take in 0xA0 and 0x85; octal
// escapes become hex (Boost reads "\101" as a back reference). What Vectorscan refuses is refused,
// so that rules work alike in both.
class Translator {
 public:
  explicit Translator(std::string_view pattern) : in_(pattern) {}

  // False when the pattern uses what Vectorscan refuses: *why says what.
  bool Run(std::string* out, std::string* why) {
    while (at_ < in_.size()) {
      if (!Step()) {
        *why = why_;
        return false;
      }
    }
    *out = std::move(out_);
    return true;
  }

 private:
  struct Flags {
    bool dot_all = false;
    bool multiline = false;
    bool extended = false;
  };

  char Peek(size_t ahead) const { return at_ + ahead < in_.size() ? in_[at_ + ahead] : '\0'; }
  bool Refuse(const char* what) {
    why_ = what;
    return false;
  }
  void Copy(size_t n) {
    out_.append(in_.substr(at_, n));
    at_ += n;
  }
  void Put(const char* text, size_t skip) {
    out_ += text;
    at_ += skip;
  }
  // "\xHH": Boost takes "\x{80}" and above for no byte.
  void PutByte(unsigned value) {
    static const char kHex[] = "0123456789abcdef";
    out_ += "\\x";
    out_ += kHex[(value >> 4) & 15];
    out_ += kHex[value & 15];
  }

  bool Step() {
    const bool quantified = after_quantifier_;
    after_quantifier_ = false;
    const Flags& flags = scopes_.back();
    const char c = in_[at_];
    switch (c) {
      case '\\':
        return Escape(false);
      case '[':
        return Class();
      case '(':
        return Group();
      case ')':
        if (scopes_.size() > 1) scopes_.pop_back();
        Copy(1);
        return true;
      case '.':
        Put(flags.dot_all ? "." : "[^\\n]", 1);
        return true;
      case '^':
        Put(flags.multiline ? "(?<![^\\n])" : "\\A", 1);
        return true;
      case '$':
        Put(flags.multiline ? "(?=\\n|\\z)" : "(?=\\n?\\z)", 1);
        return true;
      case '{':
        return Braces();
      case '*':
      case '+':
      case '?':
        if (quantified && c == '+') return Refuse("possessive quantifiers are not supported");
        after_quantifier_ = !(quantified && c == '?');  // "*?" is lazy: nothing may follow
        Copy(1);
        return true;
      case '#':
        if (!flags.extended) break;
        while (at_ < in_.size() && in_[at_] != '\n') ++at_;  // a comment: gone
        return true;
      default:
        break;
    }
    Copy(1);
    return true;
  }

  // "{n}", "{n,}", "{n,m}" repeat; any other "{" is itself, as PCRE reads it.
  bool Braces() {
    size_t end = at_ + 1;
    while (end < in_.size() && (std::isdigit(static_cast<unsigned char>(in_[end])) != 0)) ++end;
    bool repeat = end > at_ + 1;
    if (repeat && end < in_.size() && in_[end] == ',') {
      ++end;
      while (end < in_.size() && (std::isdigit(static_cast<unsigned char>(in_[end])) != 0)) ++end;
    }
    repeat = repeat && end < in_.size() && in_[end] == '}';
    if (!repeat) {
      Put("\\{", 1);
      return true;
    }
    Copy(end + 1 - at_);
    after_quantifier_ = true;
    return true;
  }

  // Up to max octal digits from at_ + skip, as one byte in hex.
  bool Octal(size_t skip, size_t max) {
    size_t n = 0;
    unsigned value = 0;
    while (n < max && Peek(skip + n) >= '0' && Peek(skip + n) <= '7') {
      value = value * 8 + static_cast<unsigned>(Peek(skip + n) - '0');
      ++n;
    }
    if (value > 0xff) return Refuse("an octal escape above \\377");
    PutByte(value);
    at_ += skip + n;
    return true;
  }

  bool Escape(bool in_class) {
    const char e = Peek(1);
    if (e == 'Q') return Quoted();
    if (e == 'E') {  // a "\E" without "\Q" means nothing
      at_ += 2;
      return true;
    }
    if (e == '0') return Octal(1, 3);
    if (e == 'o' && Peek(2) == '{') {
      const size_t close = in_.find('}', at_);
      if (close == std::string_view::npos) return Refuse("an unfinished \\o{");
      const bool ok = Octal(3, close - at_ - 3) && at_ == close;
      at_ = close + 1;
      return ok || Refuse("a bad \\o{...}");
    }
    if (e >= '1' && e <= '9') {
      // PCRE: "\1".."\9" are back references; a longer number of octal digits is a byte.
      if (in_class || (Peek(2) >= '0' && Peek(2) <= '7' && e <= '7')) return Octal(1, 3);
      return Refuse("back references are not supported");
    }
    if (e == 'h' || e == 'v' || (!in_class && (e == 'H' || e == 'V'))) {
      // PCRE's spaces of a line and between lines, 0xA0 and 0x85 among them; Boost's lack those.
      const std::string set = e == 'h' || e == 'H' ? "\\x09\\x20\\xa0" : "\\x0a-\\x0d\\x85";
      out_ += in_class ? set : (e == 'h' || e == 'v' ? "[" : "[^") + set + "]";
      at_ += 2;
      return true;
    }
    if (in_class && e == 'b') {  // a backspace in a class
      PutByte(8);
      at_ += 2;
      return true;
    }
    if (!in_class) {
      if (e == 'Z') {
        Put("(?=\\n?\\z)", 2);
        return true;
      }
      if (e == 'g' || e == 'k') return Refuse("back references are not supported");
      if (std::string_view("KGRNX").find(e) != std::string_view::npos) {
        why_ = std::string("\\") + e + " is not supported";
        return false;
      }
    }
    if (e == 'x' && Peek(2) == '{') return HexInBraces();
    if ((e == 'p' || e == 'P') && Peek(2) == '{') {  // "\p{...}"
      const size_t close = in_.find('}', at_);
      Copy(close == std::string_view::npos ? in_.size() - at_ : close + 1 - at_);
      return true;
    }
    Copy(e == 'c' ? 3 : 2);  // "\cX" names a control byte by any X
    return true;
  }

  // "\x{e9}": one byte.
  bool HexInBraces() {
    const size_t close = in_.find('}', at_);
    if (close == std::string_view::npos) return Refuse("an unfinished \\x{");
    unsigned value = 0;
    for (size_t i = at_ + 3; i < close; ++i) {
      const char c = FoldCase(in_[i]);
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return Refuse("\\x{...} names no byte");
      value = value * 16 + static_cast<unsigned>(digit);
      if (value > 0xff) return Refuse("\\x{...} names no byte");
    }
    PutByte(value);
    at_ = close + 1;
    return true;
  }

  // "\Q...\E": each byte as itself.
  bool Quoted() {
    at_ += 2;
    const size_t end = std::min(in_.find("\\E", at_), in_.size());
    for (; at_ < end; ++at_) {
      const unsigned char c = static_cast<unsigned char>(in_[at_]);
      if (std::isalnum(c) != 0) {
        out_ += static_cast<char>(c);
      } else {
        PutByte(c);
      }
    }
    at_ = std::min(end + 2, in_.size());
    return true;
  }

  bool Class() {
    Copy(1);
    if (Peek(0) == '^') Copy(1);
    if (Peek(0) == ']') Copy(1);  // first, "]" is itself
    while (at_ < in_.size()) {
      const char c = in_[at_];
      if (c == ']') {
        Copy(1);
        return true;
      }
      if (c == '\\') {
        if (!Escape(true)) return false;
        continue;
      }
      if (c == '[' && (Peek(1) == ':' || Peek(1) == '.' || Peek(1) == '=')) {
        const size_t close = in_.find(std::string{Peek(1), ']'}, at_ + 2);
        if (close != std::string_view::npos) {
          Copy(close + 2 - at_);
          continue;
        }
      }
      Copy(1);
    }
    return true;  // unfinished: Boost says so
  }

  bool Group() {
    if (Peek(1) != '?') {
      scopes_.push_back(scopes_.back());
      Copy(1);
      return true;
    }
    const char kind = Peek(2);
    switch (kind) {
      case '#': {  // a comment: gone
        const size_t close = in_.find(')', at_);
        at_ = close == std::string_view::npos ? in_.size() : close + 1;
        return true;
      }
      case '=':
      case '!':
        return Refuse("lookaround assertions are not supported");
      case '<':
        if (Peek(3) == '=' || Peek(3) == '!') {
          return Refuse("lookaround assertions are not supported");
        }
        break;
      case 'P':
        if (Peek(3) != '<') return Refuse("named references are not supported");
        scopes_.push_back(scopes_.back());
        Put("(?<", 4);  // Boost's spelling of a named group
        return true;
      case '>':
        return Refuse("atomic groups are not supported");
      case '(':
        return Refuse("conditional groups are not supported");
      case '|':
        return Refuse("\"(?|\" is not supported");
      default:
        if (std::string_view("imsx-").find(kind) != std::string_view::npos && kind != '\0') {
          return Modifiers();
        }
        if (kind != ':' && kind != '\'') return Refuse("subroutine calls are not supported");
        break;
    }
    scopes_.push_back(scopes_.back());
    Copy(3);
    return true;
  }

  // "(?imsx-imsx)" for the rest of the group, "(?imsx-imsx:" for a group of its own.
  bool Modifiers() {
    Flags flags = scopes_.back();
    bool on = true;
    size_t i = 2;
    for (;; ++i) {
      const char c = Peek(i);
      if (c == '-') {
        on = false;
      } else if (c == 's') {
        flags.dot_all = on;
      } else if (c == 'm') {
        flags.multiline = on;
      } else if (c == 'x') {
        flags.extended = on;
      } else if (c != 'i') {
        break;
      }
    }
    const char end = Peek(i);
    if (end != ')' && end != ':') return Refuse("an unknown flag after \"(?\"");
    if (end == ')') {
      scopes_.back() = flags;
    } else {
      scopes_.push_back(flags);
    }
    Copy(i + 1);
    return true;
  }

  const std::string_view in_;
  size_t at_ = 0;
  std::string out_;
  std::string why_;
  std::vector<Flags> scopes_{Flags{}};  // the flags of each open group, the pattern's first
  bool after_quantifier_ = false;
};

// Compiled as Boost reads a translation, ASCII letters, classes and case whatever the process's
// locale. The translation holds no "^", "$" nor "." of Boost's own but in (?s), where "." is
// any byte.
bool CompileRegex(const std::string& translated, bool caseless, Regex* re, std::string* why) {
  rc::syntax_option_type options = rc::perl | rc::no_mod_s | rc::no_mod_m;
  if (caseless) options |= rc::icase;
  try {
    re->imbue(std::locale::classic());
    re->assign(translated, options);
    return true;
  } catch (const boost::regex_error& e) {
    *why = boost::cpp_regex_traits<char>().error_string(e.code());
    return false;
  }
}

// The first non-empty match in text[from, to), in Boost's order (the leftmost start, then perl's
// preference); what lies before from is seen by "\b" and the like. False also when Boost gives up
// on the search (see the top of this file). Throws std::bad_alloc.
bool Search(const Regex& re, std::string_view text, uint64_t from, uint64_t to,
            rc::match_flag_type extra, Matches* m, MatchSpan* span) {
  const char* base = text.empty() ? "" : text.data();
  rc::match_flag_type flags = rc::match_not_null | extra;
  if (from > 0) flags |= rc::match_prev_avail;
  try {
    if (!boost::regex_search(base + from, base + to, *m, re, flags, base)) return false;
  } catch (const std::runtime_error&) {
    return false;  // too complex, or out of backtracking stack: no match here
  }
  span->start = static_cast<uint64_t>((*m)[0].first - base);
  span->end = static_cast<uint64_t>((*m)[0].second - base);
  return true;
}

// A match that starts at a place, looked for in the kWindow bytes from there.
enum class Try {
  kMatch,
  kNone,
  kUnsure,  // it may need bytes past the window, or Boost gave up
};
Try TryAt(const Regex& re, std::string_view text, uint64_t at, Matches* m, MatchSpan* span) {
  const char* base = text.data();
  const uint64_t cut = std::min<uint64_t>(text.size(), at + kWindow);
  rc::match_flag_type flags = rc::match_not_null | rc::match_continuous | rc::match_partial;
  if (at > 0) flags |= rc::match_prev_avail;
  try {
    if (!boost::regex_search(base + at, base + cut, *m, re, flags, base)) return Try::kNone;
  } catch (const std::runtime_error&) {
    return Try::kUnsure;
  }
  if (!(*m)[0].matched) return Try::kUnsure;  // a partial match: it ran into the window's end
  span->start = at;
  span->end = static_cast<uint64_t>((*m)[0].second - base);
  // Near a cut, "\b" and "$" took the cut for the text's end.
  return cut < text.size() && span->end + kMargin >= cut ? Try::kUnsure : Try::kMatch;
}

// Whether the pattern can match empty text: it is tried at every place of a few short texts.
bool CanMatchEmpty(const Regex& re) {
  static constexpr std::string_view kProbes[] = {"", "a", "\n", "a b\n", "_0;("};
  Matches m;
  for (std::string_view probe : kProbes) {
    for (size_t at = 0; at <= probe.size(); ++at) {
      rc::match_flag_type flags = rc::match_continuous;
      if (at > 0) flags |= rc::match_prev_avail;
      try {
        if (boost::regex_search(probe.data() + at, probe.data() + probe.size(), m, re, flags,
                                probe.data()) &&
            m.length(0) == 0) {
          return true;
        }
      } catch (const std::runtime_error&) {
        return true;  // too complex for a few bytes: not worth searching with
      }
    }
  }
  return false;
}

// Per byte: the word byte (a-z, 0-9, "_") it is in small letters, or 0.
const std::array<uint8_t, 256> kWordBytes = [] {
  std::array<uint8_t, 256> folded{};
  for (unsigned i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    folded[i] = IsAsciiWordByte(c) ? static_cast<uint8_t>(FoldCase(c)) : 0;
  }
  return folded;
}();

// Which of a list of words (3 bytes or more of a-z, 0-9 and "_") a text holds, ASCII letters in
// either case, for all of them in one pass: a word is compared where its first three bytes are.
class WordScan {
 public:
  explicit WordScan(std::vector<std::string> words) : words_(std::move(words)) {
    filter_.assign(size_t{1} << (kSlotBits - 6), 0);
    for (size_t i = 0; i < words_.size(); ++i) {
      const std::string& w = words_[i];
      const uint32_t gram = Folded(w[0]) | Folded(w[1]) << 8 | Folded(w[2]) << 16;
      const uint32_t slot = Slot(gram);
      filter_[slot >> 6] |= uint64_t{1} << (slot & 63);
      by_gram_.emplace_back(gram, static_cast<uint32_t>(i));
    }
    std::sort(by_gram_.begin(), by_gram_.end());
  }

  // (*present)[i]: whether text holds word i.
  void Scan(std::string_view text, std::vector<uint8_t>* present) const {
    present->assign(words_.size(), 0);
    size_t missing = words_.size();
    // The last three bytes, the first in the low byte, each 0 unless a word byte: a word's gram
    // has no 0 byte. No branch on the bytes themselves: code mixes word bytes and others.
    uint32_t gram = 0;
    for (size_t i = 0; missing > 0 && i < text.size(); ++i) {
      gram = (gram >> 8) | Folded(text[i]) << 16;
      const uint32_t slot = Slot(gram);
      if (((filter_[slot >> 6] >> (slot & 63)) & 1) == 0) continue;
      for (auto it = std::lower_bound(by_gram_.begin(), by_gram_.end(), std::pair{gram, 0u});
           it != by_gram_.end() && it->first == gram; ++it) {
        uint8_t& seen = (*present)[it->second];
        if (seen == 0 && i >= 2 && FoldedAt(text, i - 2, words_[it->second])) {
          seen = 1;
          --missing;
        }
      }
    }
  }

 private:
  static constexpr unsigned kSlotBits = 16;
  static uint32_t Folded(char c) { return kWordBytes[static_cast<unsigned char>(c)]; }
  static uint32_t Slot(uint32_t gram) { return (gram * 0x9E3779B1u) >> (32 - kSlotBits); }
  static bool FoldedAt(std::string_view text, size_t at, const std::string& word) {
    if (text.size() - at < word.size()) return false;
    for (size_t j = 0; j < word.size(); ++j) {
      if (FoldCase(text[at + j]) != word[j]) return false;
    }
    return true;
  }

  std::vector<std::string> words_;
  std::vector<uint64_t> filter_;                        // a bit per slot of a first gram
  std::vector<std::pair<uint32_t, uint32_t>> by_gram_;  // (first gram, word), sorted
};

// Where a match may start: a bit per pair of bytes that can begin one, found by asking Boost
// whether the pair begins a match, or may begin a longer one (a partial match), after each kind of
// byte that matters before it (none, a word byte, a space, a line break). A place whose pair is
// not set starts no match. Boost's own search skips by the first byte alone.
class StartPairs {
 public:
  // False when so many pairs can begin a match that skipping would not pay.
  bool Build(const Regex& re, bool looks_behind) {
    static constexpr std::string_view kBefore[] = {"", "a", " ", "\n"};
    const size_t contexts = looks_behind ? std::size(kBefore) : 1;
    auto begins = [&](std::string_view bytes) {
      for (size_t c = 0; c < contexts; ++c) {
        if (Begins(re, std::string(kBefore[c]) + std::string(bytes), kBefore[c].size())) {
          return true;
        }
      }
      return false;
    };
    for (unsigned a = 0; a < 256; ++a) first_[a] = begins(std::string(1, static_cast<char>(a)));
    if (first_.count() * 256 * contexts > kMaxProbes) return false;
    size_t pairs = 0;
    for (unsigned a = 0; a < 256; ++a) {
      for (unsigned b = 0; first_[a] && b < 256; ++b) {
        const char pair[] = {static_cast<char>(a), static_cast<char>(b)};
        if (!begins(std::string_view(pair, 2))) continue;
        bits_[a << 2 | b >> 6] |= uint64_t{1} << (b & 63);
        ++pairs;
      }
    }
    return pairs <= kMaxPairs;
  }

  bool MayStart(std::string_view text, uint64_t at) const {
    const unsigned a = static_cast<unsigned char>(text[at]);
    if (at + 1 == text.size()) return first_[a];
    const unsigned b = static_cast<unsigned char>(text[at + 1]);
    return ((bits_[a << 2 | b >> 6] >> (b & 63)) & 1) != 0;
  }

 private:
  static constexpr size_t kMaxProbes = 1 << 17;
  static constexpr size_t kMaxPairs = 1 << 12;

  static bool Begins(const Regex& re, const std::string& probe, size_t at) {
    Matches m;
    rc::match_flag_type flags = rc::match_continuous | rc::match_partial;
    if (at > 0) flags |= rc::match_prev_avail;
    try {
      return boost::regex_search(probe.data() + at, probe.data() + probe.size(), m, re, flags,
                                 probe.data());
    } catch (const std::runtime_error&) {
      return true;
    }
  }

  std::bitset<256> first_;
  std::array<uint64_t, 1024> bits_{};  // pair a, b: bit b % 64 of word a * 4 + b / 64
};

struct CompiledPattern {
  bool caseless = false;
  std::string translated;
  Regex whole;
  // Clauses of word ids (WordScan's): a match needs one word of each in the text.
  std::vector<std::vector<size_t>> needs;
  // Where a match may start, when that skips enough.
  std::unique_ptr<StartPairs> starts;
  // "(?:pattern)(?=(?s:.){k})" for k = 1..kMargin, made on first use: matches that leave k bytes
  // after them. None when one cannot be compiled.
  mutable std::once_flag tails_made;
  mutable std::vector<Regex> tails;
};

// One pattern, translated, compiled, and refused if it can match empty text.
bool Prepare(const PatternEntry& entry, CompiledPattern* p, std::string* why) {
  p->caseless = entry.caseless;
  if (!Translator(entry.expression).Run(&p->translated, why)) return false;
  if (!CompileRegex(p->translated, entry.caseless, &p->whole, why)) return false;
  if (CanMatchEmpty(p->whole)) {
    *why = "the pattern can match empty text";
    return false;
  }
  return true;
}

class BoostFinder final : public PatternFinder {
 public:
  BoostFinder(const std::vector<PatternEntry>& entries,
              std::vector<std::unique_ptr<CompiledPattern>> patterns)
      : patterns_(std::move(patterns)), words_(NeededWords(entries)) {
    std::map<unsigned, size_t> group_of;
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto [at, added] = group_of.emplace(entries[i].id, groups_.size());
      if (added) groups_.push_back({entries[i].id, {}});
      groups_[at->second].members.push_back(i);
    }
    for (const auto& p : patterns_) {
      const std::string& t = p->translated;
      const bool looks_behind =
          t.find("\\b") != std::string::npos || t.find("\\B") != std::string::npos ||
          t.find("\\A") != std::string::npos || t.find("(?<") != std::string::npos;
      p->starts = std::make_unique<StartPairs>();
      if (!p->starts->Build(p->whole, looks_behind)) p->starts.reset();
    }
  }

  // Each id is reported in the order it first comes in the list; the search ends early only when
  // found asks.
  bool Find(std::string_view text, PatternScratch* scratch, Found found,
            void* context) const override try {
    if (!scratch->state) scratch->state = std::make_unique<PatternScratch::State>();
    PatternScratch::State& s = *scratch->state;
    words_.Scan(text, &s.present);
    for (const Group& group : groups_) {
      bool any = false;
      uint64_t least = 0;
      for (size_t i : group.members) {
        MatchSpan first;
        if (!MayMatch(*patterns_[i], s.present) ||
            !First(*patterns_[i], text, &s.matches, &first)) {
          continue;
        }
        least = any ? std::min(least, first.end) : first.end;
        any = true;
      }
      if (any && found(context, group.id, least)) return true;
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }

  bool Locate(size_t index, std::string_view text, MatchSpan* span) const override try {
    if (index >= patterns_.size()) return false;
    const CompiledPattern& p = *patterns_[index];
    Matches m;
    if (!First(p, text, &m, span)) return false;
    Extend(p, text, &m, span);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }

  std::string Save() const override { return std::string(); }

 private:
  struct Group {
    unsigned id = 0;
    std::vector<size_t> members;  // patterns with this id
  };

  // The words the entries' matches need, each once; sets each pattern's needs (by word id).
  std::vector<std::string> NeededWords(const std::vector<PatternEntry>& entries) {
    std::map<std::string, size_t> ids;
    std::vector<std::string> words;
    for (size_t i = 0; i < entries.size(); ++i) {
      for (const WordClause& clause : RequiredWords(entries[i].expression)) {
        std::vector<size_t> need;
        for (const RequiredWord& w : clause) {
          const auto [at, added] = ids.emplace(w.word, words.size());
          if (added) words.push_back(w.word);
          need.push_back(at->second);
        }
        patterns_[i]->needs.push_back(std::move(need));
      }
    }
    return words;
  }

  static bool MayMatch(const CompiledPattern& p, const std::vector<uint8_t>& present) {
    return std::all_of(p.needs.begin(), p.needs.end(), [&](const std::vector<size_t>& clause) {
      return std::any_of(clause.begin(), clause.end(), [&](size_t w) { return present[w] != 0; });
    });
  }

  // Of p's matches in text, the one that ends first, at its leftmost start: Boost's first match,
  // then a search for one that ends before it, halving the room each time.
  static bool First(const CompiledPattern& p, std::string_view text, Matches* m, MatchSpan* first) {
    if (!Leftmost(p, text, m, first)) return false;
    // No match starts before first->start, and none is empty.
    uint64_t none = first->start;  // no match ends at or before it
    while (first->end - none > 1) {
      const uint64_t by = none + (first->end - none) / 2;
      MatchSpan earlier;
      if (EndsBy(p, text, first->start, by, m, &earlier)) {
        *first = earlier;  // the leftmost start of those that end by then
      } else {
        none = by;
      }
    }
    return true;
  }

  // Boost's first match in text: its own search, or a match tried at each place the start pairs
  // allow. A try looks kWindow bytes on at most, so that no one try costs much more than its
  // window; one that reaches its window's end, or gives up, hands the rest to Boost's own search,
  // whose cost Boost bounds.
  static bool Leftmost(const CompiledPattern& p, std::string_view text, Matches* m,
                       MatchSpan* span) {
    for (uint64_t at = 0; p.starts && at < text.size(); ++at) {
      if (!p.starts->MayStart(text, at)) continue;
      switch (TryAt(p.whole, text, at, m, span)) {
        case Try::kMatch:
          return true;
        case Try::kNone:
          continue;
        case Try::kUnsure:
          return Search(p.whole, text, at, text.size(), {}, m, span);
      }
    }
    return !p.starts && Search(p.whole, text, 0, text.size(), {}, m, span);
  }

  // A match in text[from, ...) that ends at or before by, seen with what follows by: Boost's
  // first such.
  static bool EndsBy(const CompiledPattern& p, std::string_view text, uint64_t from, uint64_t by,
                     Matches* m, MatchSpan* span) {
    const uint64_t cut = std::min<uint64_t>(text.size(), by + kMargin);
    if (cut == by) return Search(p.whole, text, from, cut, {}, m, span);
    std::call_once(p.tails_made, [&p] { MakeTails(p); });
    if (p.tails.empty()) return false;
    return Search(p.tails[cut - by - 1], text, from, cut, {}, m, span);
  }

  static void MakeTails(const CompiledPattern& p) {
    std::vector<Regex> tails(kMargin);
    for (uint64_t k = 1; k <= kMargin; ++k) {
      if (!WithTail(p, "(?=(?s:.){" + std::to_string(k) + "})", &tails[k - 1])) return;
    }
    p.tails = std::move(tails);
  }

  // The pattern, then tail, an assertion on what follows a match.
  static bool WithTail(const CompiledPattern& p, const std::string& tail, Regex* re) {
    std::string why;
    return CompileRegex("(?:" + p.translated + ")" + tail, p.caseless, re, &why);
  }

  // From span->start, the furthest end of a match within kReach bytes, the text seen as cut
  // there: by halving, each time asking for a match that leaves at most so many bytes after it.
  static void Extend(const CompiledPattern& p, std::string_view text, Matches* m, MatchSpan* span) {
    const uint64_t limit = std::min<uint64_t>(text.size(), span->start + kReach);
    uint64_t beyond = limit + 1;  // no match ends at or after it
    while (beyond - span->end > 1) {
      const uint64_t at_least = span->end + (beyond - span->end) / 2;
      Regex re;
      MatchSpan longer;
      if (!WithTail(p, "(?!(?s:.){" + std::to_string(limit - at_least + 1) + "})", &re)) return;
      if (Search(re, text, span->start, limit, rc::match_continuous, m, &longer)) {
        span->end = longer.end;
      } else {
        beyond = at_least;
      }
    }
  }

  std::vector<std::unique_ptr<CompiledPattern>> patterns_;
  const WordScan words_;
  std::vector<Group> groups_;
};

}  // namespace

bool PatternEngineAvailable(std::string*) { return true; }

std::string PatternEngineStamp() {
  return "boost-regex " + std::to_string(BOOST_VERSION / 100000) + "." +
         std::to_string(BOOST_VERSION / 100 % 1000) + "." + std::to_string(BOOST_VERSION % 100);
}

std::unique_ptr<PatternFinder> CompilePatterns(const std::vector<PatternEntry>& entries,
                                               std::string* error, size_t* refused) try {
  *refused = entries.size();
  if (entries.empty() || entries.size() > UINT_MAX) {
    *error = "no pattern";
    return nullptr;
  }
  std::vector<std::unique_ptr<CompiledPattern>> patterns;
  for (size_t i = 0; i < entries.size(); ++i) {
    patterns.push_back(std::make_unique<CompiledPattern>());
    if (!Prepare(entries[i], patterns.back().get(), error)) {
      *refused = i;
      return nullptr;
    }
  }
  return std::make_unique<BoostFinder>(entries, std::move(patterns));
} catch (const std::bad_alloc&) {
  *error = "out of memory";
  return nullptr;
}

std::unique_ptr<PatternFinder> RestorePatterns(const std::vector<PatternEntry>&, std::string_view) {
  return nullptr;
}

}  // namespace quarnel
