#include "engine/detect/required_words.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstdint>
#include <limits>
#include <set>

#include "engine/base/text.h"

namespace quarnel {
namespace {

constexpr size_t kMaxStringLength = 64;
constexpr size_t kMaxClauses = 4;
constexpr size_t kMinWordLength = 3;

// What a clause holds: words (runs of word bytes, for a text that may be written in more ways
// than the pattern reads) or whole literal texts, punctuation and all (for the view, written one
// way only). Literal texts keep more exact texts, and read a small class as its bytes.
enum class Kind { kWords, kLiterals };

// Exact sets larger than this are given up for the words they hold.
size_t MaxStrings(Kind kind) { return kind == Kind::kWords ? 16 : 128; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Stands in an exact text for "\b" and the text's ends: a byte that no word holds.
constexpr char kBoundary = '\x01';
// Stands in a literal text for "^", the text's start.
constexpr char kStart = '\x02';

// What is known of the texts a piece of a pattern matches: all of them, when they are few
// (exact), and clauses that each of them satisfies.
struct Info {
  bool exact_known = false;
  std::set<std::string> exact;
  std::vector<WordClause> clauses;
};

Info Unknown() { return Info{}; }
Info Exactly(std::string s) { return Info{true, {std::move(s)}, {}}; }
Info Nothing() { return Exactly(std::string()); }

// The longest word within s, with what s says of the bytes around it; an empty word when s holds
// none.
RequiredWord LongestWord(const std::string& s) {
  RequiredWord best;
  for (size_t i = 0; i < s.size();) {
    size_t j = i;
    while (j < s.size() && IsAsciiWordByte(s[j])) ++j;
    if (j - i > best.word.size()) best = {s.substr(i, j - i), i > 0, j < s.size()};
    i = j == i ? i + 1 : j;
  }
  return best;
}

// The longest run of s between "\b", "^" and the text's ends: as a literal, every match holds it.
RequiredWord LongestLiteral(const std::string& s) {
  RequiredWord best;
  for (size_t i = 0; i <= s.size();) {
    const size_t j = std::min(s.find_first_of(std::string{kBoundary, kStart}, i), s.size());
    if (j - i > best.word.size())
      best = {s.substr(i, j - i), false, false, i == 1 && s[0] == kStart};
    i = j + 1;
  }
  return best;
}

// A clause is as strong as its shortest word; then the fewer words, the better.
bool Stronger(const WordClause& a, const WordClause& b) {
  auto shortest = [](const WordClause& c) {
    size_t n = std::numeric_limits<size_t>::max();
    for (const RequiredWord& w : c) n = std::min(n, w.word.size());
    return n;
  };
  if (shortest(a) != shortest(b)) return shortest(a) > shortest(b);
  return a.size() < b.size();
}

// Every clause the piece is known to satisfy, its exact texts' words included.
std::vector<WordClause> Clauses(const Info& info, Kind kind) {
  std::vector<WordClause> clauses = info.clauses;
  if (info.exact_known) {
    std::set<RequiredWord> words;
    for (const std::string& s : info.exact) {
      RequiredWord word = kind == Kind::kWords ? LongestWord(s) : LongestLiteral(s);
      if (word.word.empty()) {
        words.clear();  // one of its texts holds no word
        break;
      }
      words.insert(std::move(word));
    }
    if (!words.empty()) clauses.emplace_back(words.begin(), words.end());
  }
  std::sort(clauses.begin(), clauses.end(), Stronger);
  clauses.erase(std::unique(clauses.begin(), clauses.end()), clauses.end());
  if (clauses.size() > kMaxClauses) clauses.resize(kMaxClauses);
  return clauses;
}

// Exact texts one after the other, when they stay few and short; false otherwise.
bool JoinExact(const Info& a, const Info& b, Kind kind, Info* both) {
  if (!a.exact_known || !b.exact_known || a.exact.size() * b.exact.size() > MaxStrings(kind)) {
    return false;
  }
  *both = Info{true, {}, {}};
  for (const std::string& x : a.exact) {
    for (const std::string& y : b.exact) {
      if (x.size() + y.size() > kMaxStringLength) return false;
      both->exact.insert(x + y);
    }
  }
  return true;
}

// Pieces one after the other: the clauses of each run of exact pieces, joined first, and of the
// others.
class Sequence {
 public:
  explicit Sequence(Kind kind) : kind_(kind) {}

  void Add(const Info& atom) {
    Info joined;
    if (JoinExact(run_, atom, kind_, &joined)) {
      run_ = std::move(joined);
      return;
    }
    EndRun();
    if (atom.exact_known) {
      run_ = atom;
    } else {
      for (const WordClause& clause : Clauses(atom, kind_)) clauses_.push_back(clause);
    }
  }

  Info Result() {
    if (clauses_.empty() && !cut_) return run_;
    EndRun();
    Info info{false, {}, std::move(clauses_)};
    info.clauses = Clauses(info, kind_);
    return info;
  }

 private:
  void EndRun() {
    for (const WordClause& clause : Clauses(run_, kind_)) clauses_.push_back(clause);
    run_ = Nothing();
    cut_ = true;
  }

  const Kind kind_;
  Info run_ = Nothing();
  std::vector<WordClause> clauses_;
  bool cut_ = false;  // the run was given up: the whole is not exact
};

Info Either(const Info& a, const Info& b, Kind kind) {
  if (a.exact_known && b.exact_known && a.exact.size() + b.exact.size() <= MaxStrings(kind)) {
    Info any{true, a.exact, {}};
    any.exact.insert(b.exact.begin(), b.exact.end());
    return any;
  }
  // Each side's strongest clause: a match of either satisfies one of the two.
  const std::vector<WordClause> left = Clauses(a, kind);
  const std::vector<WordClause> right = Clauses(b, kind);
  if (left.empty() || right.empty()) return Unknown();
  std::set<RequiredWord> words(left.front().begin(), left.front().end());
  words.insert(right.front().begin(), right.front().end());
  return Info{false, {}, {WordClause(words.begin(), words.end())}};
}

Info Repeat(const Info& atom, unsigned min, unsigned max, Kind kind) {
  if (max == 0) return Nothing();
  if (min == 0) {
    if (max != 1 || !atom.exact_known) return Unknown();
    Info maybe = atom;
    maybe.exact.insert(std::string());
    return maybe;
  }
  if (min == 1 && max == 1) return atom;
  return Info{false, {}, Clauses(atom, kind)};
}

// Reads a pattern by recursive descent. Anything it does not follow marks it failed: then
// nothing is known of the pattern.
class Reader {
 public:
  Reader(std::string_view p, Kind kind) : p_(p), kind_(kind) {}

  std::vector<WordClause> Read() {
    const Info info = Alternation();
    if (failed_ || at_ != p_.size()) return {};
    // A word of one or two letters is in nearly every file: it tells nothing, at a cost. Two
    // bytes of punctuation ("${") are rare enough in code to tell something.
    std::vector<WordClause> clauses = Clauses(info, kind_);
    std::erase_if(clauses, [](const WordClause& clause) {
      return std::any_of(clause.begin(), clause.end(), [](const RequiredWord& w) {
        const bool punctuation = std::none_of(w.word.begin(), w.word.end(), IsAsciiWordByte);
        return w.word.size() < (punctuation ? 2 : kMinWordLength);
      });
    });
    return clauses;
  }

 private:
  bool More() const { return at_ < p_.size(); }
  char Peek() const { return p_[at_]; }
  Info Fail() {
    failed_ = true;
    at_ = p_.size();
    return Unknown();
  }

  Info Alternation() {
    Info info = Pieces();
    while (More() && Peek() == '|') {
      ++at_;
      info = Either(info, Pieces(), kind_);
    }
    return info;
  }

  Info Pieces() {
    Sequence sequence(kind_);
    while (More() && Peek() != '|' && Peek() != ')') {
      Info atom = Atom();
      sequence.Add(Quantified(std::move(atom)));
    }
    return sequence.Result();
  }

  // An atom's quantifier, if one follows it, with its lazy or possessive mark.
  Info Quantified(Info atom) {
    if (!More()) return atom;
    unsigned min = 1;
    unsigned max = 1;
    const unsigned kMany = std::numeric_limits<unsigned>::max();
    switch (Peek()) {
      case '*':
        min = 0, max = kMany;
        break;
      case '+':
        min = 1, max = kMany;
        break;
      case '?':
        min = 0, max = 1;
        break;
      case '{':
        if (!Braces(&min, &max)) return Fail();
        break;
      default:
        return atom;
    }
    ++at_;
    if (More() && (Peek() == '?' || Peek() == '+')) ++at_;
    return Repeat(atom, min, max, kind_);
  }

  // "{n}", "{n,}", "{n,m}", leaving at_ on the "}". Anything else after an atom is not read.
  bool Braces(unsigned* min, unsigned* max) {
    size_t i = at_ + 1;
    auto number = [&](unsigned* n) {
      const size_t begin = i;
      *n = 0;
      while (i < p_.size() && p_[i] >= '0' && p_[i] <= '9' && i - begin < 6) {
        *n = *n * 10 + static_cast<unsigned>(p_[i++] - '0');
      }
      return i > begin;
    };
    if (!number(min)) return false;
    *max = *min;
    if (i < p_.size() && p_[i] == ',') {
      ++i;
      if (!number(max)) *max = std::numeric_limits<unsigned>::max();
    }
    if (i >= p_.size() || p_[i] != '}') return false;
    at_ = i;
    return true;
  }

  Info Atom() {
    const char c = p_[at_++];
    switch (c) {
      case '(':
        return Group();
      case '[':
        return Class();
      case '.':
        return Unknown();
      case '^':
        return Exactly(std::string(1, kind_ == Kind::kLiterals ? kStart : kBoundary));
      case '$':
        return Exactly(std::string(1, kBoundary));
      case '\\':
        return Escape();
      case '*':
      case '+':
      case '?':
      case '{':
        return Fail();  // nothing to repeat, or a brace Vectorscan may read otherwise
      default:
        return Exactly(std::string(1, Lower(c)));
    }
  }

  Info Group() {
    bool look = false;
    if (More() && Peek() == '?') {
      ++at_;
      if (!More()) return Fail();
      const char kind = p_[at_];
      if (kind == '#') {
        const size_t end = p_.find(')', at_);
        if (end == std::string_view::npos) return Fail();
        at_ = end + 1;
        return Nothing();
      }
      if (kind == ':' || kind == '>') {
        ++at_;
      } else if (kind == '=' || kind == '!') {
        ++at_, look = true;
      } else if (kind == '<' && at_ + 1 < p_.size() && (p_[at_ + 1] == '=' || p_[at_ + 1] == '!')) {
        at_ += 2, look = true;
      } else if (kind == '<' || kind == 'P' || kind == '\'') {
        const size_t end = p_.find_first_of(">'", at_ + 1);
        if (end == std::string_view::npos) return Fail();
        at_ = end + 1;
      } else if (!Flags()) {
        return Fail();
      } else if (p_[at_ - 1] == ')') {
        return Nothing();  // "(?i)": flags for what follows
      }
    }
    Info inner = Alternation();
    if (!More() || Peek() != ')') return Fail();
    ++at_;
    return look ? Nothing() : inner;
  }

  // "(?i)", "(?i-s:": the flags and their end, ":" or ")". Extended mode changes what every
  // character means: it is not followed.
  bool Flags() {
    while (More() && (std::isalpha(static_cast<unsigned char>(Peek())) || Peek() == '-')) {
      if (Peek() == 'x') return false;
      ++at_;
    }
    if (!More() || (Peek() != ':' && Peek() != ')')) return false;
    ++at_;
    return true;
  }

  Info Escape() {
    if (!More()) return Fail();
    const char c = p_[at_++];
    if (std::string_view("dDwWsShHvVNRXC").find(c) != std::string_view::npos) return Unknown();
    if (std::string_view("bAzZ").find(c) != std::string_view::npos) {
      return Exactly(std::string(1, kBoundary));
    }
    if (std::string_view("BGE").find(c) != std::string_view::npos) return Nothing();
    if (c == 'p' || c == 'P') return Property();
    if (c == 'c') return More() ? (++at_, Unknown()) : Fail();
    if (c == 'Q') {
      const size_t end = p_.find("\\E", at_);
      std::string literal(
          p_.substr(at_, end == std::string_view::npos ? p_.size() - at_ : end - at_));
      at_ = end == std::string_view::npos ? p_.size() : end + 2;
      for (char& b : literal) b = Lower(b);
      return Exactly(std::move(literal));
    }
    unsigned code = 0;
    if (Code(c, &code)) return Exactly(std::string(1, Lower(static_cast<char>(code))));
    if (std::isalnum(static_cast<unsigned char>(c))) return Fail();  // back references and more
    return Exactly(std::string(1, c));
  }

  // "\pL", "\p{Greek}": some character.
  Info Property() {
    if (!More()) return Fail();
    if (Peek() == '{') {
      const size_t end = p_.find('}', at_);
      if (end == std::string_view::npos) return Fail();
      at_ = end + 1;
    } else {
      ++at_;
    }
    return Unknown();
  }

  // The byte an escape letter c (just read) stands for: \n, \x41, \x{41}, \0, \012.
  bool Code(char c, unsigned* code) {
    switch (c) {
      case 'n':
        return *code = '\n', true;
      case 'r':
        return *code = '\r', true;
      case 't':
        return *code = '\t', true;
      case 'f':
        return *code = '\f', true;
      case 'e':
        return *code = 0x1b, true;
      case 'a':
        return *code = 0x07, true;
      case 'x':
        return Hex(code);
      case '0':
        *code = 0;
        for (int i = 0; i < 2 && More() && Peek() >= '0' && Peek() <= '7'; ++i) {
          *code = *code * 8 + static_cast<unsigned>(p_[at_++] - '0');
        }
        return true;
      default:
        return false;
    }
  }

  bool Hex(unsigned* code) {
    auto digit = [](char h) -> int {
      if (h >= '0' && h <= '9') return h - '0';
      if (h >= 'a' && h <= 'f') return h - 'a' + 10;
      if (h >= 'A' && h <= 'F') return h - 'A' + 10;
      return -1;
    };
    *code = 0;
    if (More() && Peek() == '{') {
      const size_t end = p_.find('}', at_);
      if (end == std::string_view::npos || end == at_ + 1) return false;
      for (size_t i = at_ + 1; i < end; ++i) {
        if (digit(p_[i]) < 0 || *code > 0xff) return false;
        *code = *code * 16 + static_cast<unsigned>(digit(p_[i]));
      }
      at_ = end + 1;
      return *code <= 0xff;
    }
    for (int i = 0; i < 2 && More() && digit(Peek()) >= 0; ++i) {
      *code = *code * 16 + static_cast<unsigned>(digit(p_[at_++]));
    }
    return true;
  }

  // One element of a class at at_: its byte, or false when it stands for many ("\\d", "\\p{L}",
  // "[:alpha:]"). *fail is set for what is not followed.
  bool ClassByte(int* byte, bool* fail) {
    const char c = p_[at_++];
    if (c == '[' && More() && Peek() == ':') {
      const size_t end = p_.find(":]", at_);
      if (end == std::string_view::npos) return *fail = true, false;
      at_ = end + 2;
      return false;
    }
    if (c != '\\') return *byte = static_cast<unsigned char>(c), true;
    if (!More()) return *fail = true, false;
    const char e = p_[at_++];
    unsigned code = 0;
    if (e == 'b') return *byte = 0x08, true;
    if (Code(e, &code)) return *byte = static_cast<int>(code), true;
    if (e == 'p' || e == 'P') Property();
    if (std::isalnum(static_cast<unsigned char>(e))) return false;
    return *byte = static_cast<unsigned char>(e), true;
  }

  // "[...]": one known byte when the class, its letters folded, holds just one; else some byte.
  Info Class() {
    std::bitset<256> bytes;
    bool some = false;  // holds \d, [:alpha:] and the like
    bool fail = false;
    const bool negated = More() && Peek() == '^';
    if (negated) ++at_;
    for (bool first = true; More() && (Peek() != ']' || first) && !fail; first = false) {
      int low = 0;
      if (!ClassByte(&low, &fail)) {
        some = true;
        continue;
      }
      int high = low;
      if (More() && Peek() == '-' && at_ + 1 < p_.size() && p_[at_ + 1] != ']') {
        ++at_;
        if (!ClassByte(&high, &fail) || high < low) fail = true;
      }
      for (int b = low; b <= high && !fail; ++b) bytes.set(static_cast<size_t>(b));
    }
    if (fail || !More()) return Fail();
    ++at_;  // ']'
    if (negated || some) return Unknown();
    std::set<char> folded;
    for (int b = 0; b < 256; ++b) {
      if (bytes.test(static_cast<size_t>(b))) folded.insert(Lower(static_cast<char>(b)));
    }
    if (folded.size() == 1) return Exactly(std::string(1, *folded.begin()));
    if (kind_ == Kind::kLiterals && folded.size() <= kMaxClassBytes) {
      Info any{true, {}, {}};
      for (char b : folded) any.exact.insert(std::string(1, b));
      return any;
    }
    return Unknown();
  }

  // A class of more bytes is read as some byte: its texts would soon be too many.
  static constexpr size_t kMaxClassBytes = 4;

  std::string_view p_;
  const Kind kind_;
  size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace

std::vector<WordClause> RequiredWords(std::string_view pattern) {
  return Reader(pattern, Kind::kWords).Read();
}

std::vector<WordClause> RequiredLiterals(std::string_view pattern) {
  return Reader(pattern, Kind::kLiterals).Read();
}

}  // namespace quarnel
