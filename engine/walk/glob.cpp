#include "engine/walk/glob.h"

#include <cctype>

namespace quarnel {
namespace {

// Past these a pattern is a slip, not a list; they also bound the work and memory its expansion
// takes, whatever it holds.
constexpr size_t kMaxAlternatives = 1024;
constexpr int kMaxBraceDepth = 32;
constexpr size_t kMaxExpandedBytes = 64 << 10;

constexpr std::string_view kClassNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                            "lower", "print", "punct", "space", "upper", "xdigit"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool InClass(std::string_view name, char c) {
  const int u = static_cast<unsigned char>(c);
  if (u >= 0x80) return false;  // the C locale's classes: ASCII alone
  if (name == "alnum") return std::isalnum(u) != 0;
  if (name == "alpha") return std::isalpha(u) != 0;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(u) != 0;
  if (name == "digit") return std::isdigit(u) != 0;
  if (name == "graph") return std::isgraph(u) != 0;
  if (name == "lower") return std::islower(u) != 0;
  if (name == "print") return std::isprint(u) != 0;
  if (name == "punct") return std::ispunct(u) != 0;
  if (name == "space") return std::isspace(u) != 0;
  if (name == "upper") return std::isupper(u) != 0;
  return std::isxdigit(u) != 0;
}

// The index just past the "]" that closes the bracket expression opening at p[at], or npos;
// *error names a class that does not exist.
size_t ClassEnd(std::string_view p, size_t at, bool escapes, std::string* error) {
  size_t i = at + 1;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) ++i;
  if (i < p.size() && p[i] == ']') ++i;  // a "]" first is itself
  while (i < p.size() && p[i] != ']') {
    if (p.compare(i, 2, "[:") == 0) {
      const size_t close = p.find(":]", i + 2);
      if (close == std::string_view::npos) return std::string_view::npos;
      const std::string_view name = p.substr(i + 2, close - i - 2);
      bool known = false;
      for (std::string_view n : kClassNames) known = known || n == name;
      if (!known && error != nullptr) *error = "unknown class '[:" + std::string(name) + ":]'";
      i = close + 2;
    } else if (escapes && p[i] == '\\' && i + 1 < p.size()) {
      i += 2;
    } else {
      ++i;
    }
  }
  return i < p.size() ? i + 1 : std::string_view::npos;
}

// The index of the "}" that closes the brace opening at p[at] (npos when none), and where each
// of its top-level commas is.
size_t BraceEnd(std::string_view p, size_t at, bool escapes, std::vector<size_t>* commas) {
  int depth = 0;
  for (size_t i = at; i < p.size(); ++i) {
    const char c = p[i];
    if (escapes && c == '\\') {
      ++i;
    } else if (c == '[') {
      const size_t end = ClassEnd(p, i, escapes, nullptr);
      if (end != std::string_view::npos) i = end - 1;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return i;
    } else if (c == ',' && depth == 1) {
      commas->push_back(i);
    }
  }
  return std::string_view::npos;
}

// Alternatives being put together, and their bytes, within the limits.
struct Expansion {
  std::vector<std::string> alternatives;
  size_t bytes = 0;
};

bool WithinLimits(size_t count, size_t bytes, std::string* error) {
  if (count > kMaxAlternatives) {
    *error = "more than " + std::to_string(kMaxAlternatives) + " alternatives";
    return false;
  }
  if (bytes > kMaxExpandedBytes) {
    *error = "expands to more than " + std::to_string(kMaxExpandedBytes) + " bytes";
    return false;
  }
  return true;
}

// Each alternative of *here followed by each of options: false with *error past a limit.
bool JoinAlternatives(const Expansion& options, Expansion* here, std::string* error) {
  const size_t count = here->alternatives.size() * options.alternatives.size();
  const size_t bytes =
      here->bytes * options.alternatives.size() + options.bytes * here->alternatives.size();
  if (!WithinLimits(count, bytes, error)) return false;
  if (options.alternatives.size() == 1) {
    // Appended in place: a pattern of many one-way braces ("{a}{b}...") would otherwise copy
    // its growing alternative once a brace, in time square to its length.
    for (std::string& head : here->alternatives) head += options.alternatives[0];
    here->bytes = bytes;
    return true;
  }
  Expansion joined;
  joined.alternatives.reserve(count);
  for (const std::string& head : here->alternatives) {
    for (const std::string& tail : options.alternatives) joined.alternatives.push_back(head + tail);
  }
  joined.bytes = bytes;
  *here = std::move(joined);
  return true;
}

// Adds the alternatives of p, its braces expanded (the first brace first, nested ones in turn), to
// *out; false with *error when a brace is unmatched or a limit is passed. depth: the braces p lies
// in. Recurses only into a brace's body, so that the stack is bounded by the nesting, and the
// braces one after another are taken in one pass.
bool Expand(std::string_view p, bool escapes, int depth, Expansion* out, std::string* error) {
  Expansion here;
  here.alternatives.emplace_back();
  size_t literal_from = 0;
  const auto add_literal = [&](size_t to) {
    const std::string_view literal = p.substr(literal_from, to - literal_from);
    if (!WithinLimits(here.alternatives.size(),
                      here.bytes + literal.size() * here.alternatives.size(), error)) {
      return false;
    }
    for (std::string& one : here.alternatives) one.append(literal);
    here.bytes += literal.size() * here.alternatives.size();
    return true;
  };
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (escapes && c == '\\') {
      ++i;
      continue;
    }
    if (c == '[') {
      const size_t end = ClassEnd(p, i, escapes, nullptr);
      if (end != std::string_view::npos) i = end - 1;
      continue;
    }
    if (c != '{') continue;
    std::vector<size_t> commas;
    const size_t close = BraceEnd(p, i, escapes, &commas);
    if (close == std::string_view::npos) {
      *error = "unmatched '{'";
      return false;
    }
    if (depth >= kMaxBraceDepth) {
      *error = "braces nested more than " + std::to_string(kMaxBraceDepth) + " deep";
      return false;
    }
    if (!add_literal(i)) return false;
    Expansion options;
    commas.push_back(close);
    size_t from = i + 1;
    for (size_t cut : commas) {
      if (!Expand(p.substr(from, cut - from), escapes, depth + 1, &options, error)) return false;
      from = cut + 1;
    }
    if (!JoinAlternatives(options, &here, error)) return false;
    i = close;
    literal_from = close + 1;
  }
  if (!add_literal(p.size())) return false;
  if (!WithinLimits(out->alternatives.size() + here.alternatives.size(), out->bytes + here.bytes,
                    error)) {
    return false;
  }
  for (std::string& one : here.alternatives) out->alternatives.push_back(std::move(one));
  out->bytes += here.bytes;
  return true;
}

// Why the (brace-free) pattern is not well formed; empty when it is.
std::string Check(std::string_view p, bool escapes) {
  std::string error;
  for (size_t i = 0; i < p.size(); ++i) {
    if (escapes && p[i] == '\\') {
      if (++i == p.size()) return "a '\\' with nothing after it";
    } else if (p[i] == '[') {
      const size_t end = ClassEnd(p, i, escapes, &error);
      if (end == std::string_view::npos) return "unmatched '['";
      if (!error.empty()) return error;
      i = end - 1;
    }
  }
  return error;
}

}  // namespace

Glob::Glob(std::string_view pattern, bool fold_case) : fold_case_(fold_case) {
  std::string p(pattern);
  if (fold_case_) {
    for (char& c : p) c = c == '\\' ? '/' : c;
  }
  while (!p.empty() && p.back() == '/') {
    p.pop_back();
    folders_only_ = true;
  }
  size_t lead = 0;
  while (lead < p.size() && p[lead] == '/') ++lead;
  whole_path_ = lead > 0 || p.find('/') != std::string::npos;
  p.erase(0, lead);
  if (p.empty()) {
    error_ = "names nothing";
    return;
  }
  Expansion expansion;
  if (!Expand(p, !fold_case_, 0, &expansion, &error_)) return;
  for (const std::string& one : expansion.alternatives) {
    error_ = Check(one, !fold_case_);
    if (!error_.empty()) return;
  }
  alternatives_ = std::move(expansion.alternatives);
}

bool Glob::Matches(std::string_view path) const {
  for (const std::string& one : alternatives_) {
    if (MatchFrom(one, path)) return true;
  }
  return false;
}

// Backtracks only at '*' and "**", which real patterns hold a few of.
bool Glob::MatchFrom(std::string_view p, std::string_view s) const {
  size_t i = 0, j = 0;
  while (i < p.size()) {
    if (p[i] == '*') {
      size_t k = i;
      while (k < p.size() && p[k] == '*') ++k;
      const bool whole_part =
          k - i >= 2 && (i == 0 || p[i - 1] == '/') && (k == p.size() || p[k] == '/');
      if (whole_part) {
        if (k == p.size()) return true;  // "**" at the end: all that lies below
        // "**/": no folder, or any number of them.
        const std::string_view rest = p.substr(k + 1);
        for (size_t t = j;;) {
          if (MatchFrom(rest, s.substr(t))) return true;
          const size_t slash = s.find('/', t);
          if (slash == std::string_view::npos) return false;
          t = slash + 1;
        }
      }
      // Any run within one part.
      const std::string_view rest = p.substr(k);
      for (size_t t = j;; ++t) {
        if (MatchFrom(rest, s.substr(t))) return true;
        if (t == s.size() || s[t] == '/') return false;
      }
    }
    if (j == s.size() || !MatchOne(p, &i, s[j])) return false;
    ++j;
  }
  return j == s.size();
}

// Whether c matches the one-character item at p[*p_at] ('?', "[...]", an escaped or a plain
// character); moves *p_at past the item.
bool Glob::MatchOne(std::string_view p, size_t* p_at, char c) const {
  size_t i = *p_at;
  const bool escapes = !fold_case_;
  auto same = [&](char a, char b) { return a == b || (fold_case_ && Lower(a) == Lower(b)); };
  if (p[i] == '?') {
    *p_at = i + 1;
    return c != '/';
  }
  if (p[i] == '[') {
    *p_at = ClassEnd(p, i, escapes, nullptr);  // checked well formed when made
    if (c == '/') return false;
    ++i;
    const bool negate = p[i] == '!' || p[i] == '^';
    if (negate) ++i;
    bool found = false;
    for (bool first = true; first || p[i] != ']'; first = false) {
      if (p.compare(i, 2, "[:") == 0) {
        const size_t close = p.find(":]", i + 2);
        const std::string_view name = p.substr(i + 2, close - i - 2);
        found = found || InClass(name, c) ||
                (fold_case_ && (InClass(name, Lower(c)) || InClass(name, Upper(c))));
        i = close + 2;
        continue;
      }
      if (escapes && p[i] == '\\') ++i;
      const char low = p[i++];
      char high = low;
      if (p[i] == '-' && p[i + 1] != ']') {
        ++i;
        if (escapes && p[i] == '\\') ++i;
        high = p[i++];
      }
      auto in = [&](char x) {
        const auto u = static_cast<unsigned char>(x);
        return u >= static_cast<unsigned char>(low) && u <= static_cast<unsigned char>(high);
      };
      found = found || in(c) || (fold_case_ && (in(Lower(c)) || in(Upper(c))));
    }
    return found != negate;
  }
  if (escapes && p[i] == '\\') ++i;
  *p_at = i + 1;
  return same(p[i], c);
}

}  // namespace quarnel
