// What any match of a pattern must hold, read from the pattern's text: words (runs of a-z, 0-9 and
// "_") that every match contains. A file whose bytes hold none of a view pattern's words can still
// give a view that matches only through what the view rewrites (string escapes, joined strings,
// decoded layers); rule_set.cpp checks those apart, so that such a file's view need not be built.
#ifndef QUARNEL_ENGINE_DETECT_REQUIRED_WORDS_H_
#define QUARNEL_ENGINE_DETECT_REQUIRED_WORDS_H_

#include <compare>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

// A word (ASCII lower case) that a match holds, and whether the pattern makes sure that no word
// byte (a-z, A-Z, 0-9, "_") comes right before it or right after it ("\bexec(").
struct RequiredWord {
  std::string word;
  bool starts_word = false;
  bool ends_word = false;
  bool at_start = false;  // a literal text (RequiredLiterals): the text's first bytes
  auto operator<=>(const RequiredWord&) const = default;
};

// One of these words lies within every match (ASCII letters compared in either case).
using WordClause = std::vector<RequiredWord>;

// Clauses that every match of pattern (Vectorscan's syntax) satisfies, all of them; the best few
// only, strongest first. Empty when nothing is known: the pattern may match without any
// particular word, or uses syntax this reading does not follow.
std::vector<WordClause> RequiredWords(std::string_view pattern);

// The same for a text written one way only (the view): each "word" is a whole literal text that
// every match holds there, punctuation and all ("'exec')" where RequiredWords gives "exec"), at
// least three bytes long, or two of punctuation ("${"). Bounds are not told, but a literal that
// a match holds at the text's start ("^'eval'") says so.
std::vector<WordClause> RequiredLiterals(std::string_view pattern);

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_DETECT_REQUIRED_WORDS_H_
