// A compiled rule set: the rules of one or more rule files, their patterns compiled once into a
// finder per target (the view, the raw bytes), searched without start tracking; where a match
// starts is asked only for a text that holds one, when it is to be shown.
//
// Finding comes before building: a third finder looks at a file's raw bytes for the words the view
// rules' patterns need (required_words.h) and for what the view makes into new words
// (view_rewrites.h: string escapes such as "\x65", constant strings joined by ".", the decoder
// calls and data: URIs that give decoded layers). A file with neither cannot give a view or layer
// that a view rule matches, so its view is never built. A view (or decoded layer) is searched by
// its rules' patterns only when it holds the literal texts (required_words.h) that enough of a
// rule's patterns need: most views hold none, and a literal search costs a fraction of theirs.
// The same search tells whether the view holds a word that decoded layers need.
//
// Built once, then only read: threads share it, each with its own RuleScratch.
#ifndef QUARNEL_ENGINE_DETECT_RULE_SET_H_
#define QUARNEL_ENGINE_DETECT_RULE_SET_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/detect/pattern_engine.h"
#include "engine/detect/rule_file.h"

namespace quarnel {

// One thread's working memory for a rule set's searches, reused from text to text.
struct RuleScratch {
  PatternScratch patterns;
  std::vector<uint64_t> ends;    // per pattern of the finder searched last: its first match's end
  std::vector<uint8_t> present;  // per word of the raw finder or literal of the gate: found
  // After FindFirst of a view: false only when the view holds none of the words that a decoded
  // layer needs (view_rewrites.h), so that DecodeLayers would find none.
  bool layer_words = true;
};

class RuleSet {
 public:
  // Compiles rules, or takes them from saved, what Save() gave for the same rules under the same
  // PatternEngineStamp() (anything else, or nothing, is compiled). Null when a pattern is refused
  // or rules cannot be used in this build: *error says why, naming the pattern's place
  // ("php.rules:12: pattern refused: REASON").
  static std::unique_ptr<RuleSet> Build(std::vector<Rule> rules, std::string_view saved,
                                        std::string* error);
  // The same, with the saved form asked of saved_for by the rules' key (KeyOf) once it is known:
  // it costs a reading of every pattern, done once.
  using SavedForKey = std::function<std::string(const std::string& key)>;
  static std::unique_ptr<RuleSet> Build(std::vector<Rule> rules, const SavedForKey& saved_for,
                                        std::string* error);

  // What the compiled form depends on: every pattern and how it is compiled, the library and the
  // processor features. A saved form is used only for the same key; a cache may be named by it.
  static std::string KeyOf(const std::vector<Rule>& rules);
  // Whether saved is a compiled form made for key (its content unchecked).
  static bool SavedFor(std::string_view saved, const std::string& key);
  // From the first bytes of a compiled form for key: how long it is up to the locating databases
  // that follow it, all that Build reads; 0 when they are not such a form's.
  static uint64_t SavedLength(std::string_view start, const std::string& key);
  const std::string& key() const { return key_; }
  // The compiled form, with its key; Build takes it back. Empty where the library has none.
  std::string Save() const;
  // Compiles what showing every pattern's match needs, so that Save keeps it: for the shipped
  // set's form, made once when it is built.
  void MakeLocators() const;
  // For a set that Build restored: reads the saved form whole again, for the locating databases
  // kept after it. Called on the first Locate only, so that a scan that shows no match never
  // reads them; a form that is not for this set, or none, leaves them to be compiled.
  void KeepLocatorSource(std::function<std::string()> read) { locator_source_ = std::move(read); }
  // Whether Build took the saved form.
  bool restored() const { return restored_; }

  const std::vector<Rule>& rules() const { return rules_; }
  bool has(RuleTarget target) const {
    return target == RuleTarget::kRaw ? raw_.finder != nullptr : !view_.by_rule.empty();
  }

  // A rule that matches a text, and the end of its first match (for a scoring rule, of the match
  // that made its count).
  struct Match {
    size_t rule = 0;
    uint64_t end = 0;
  };
  enum class Outcome { kMatch, kNone, kError };
  // Of the target's rules that match text, the one whose first match ends first; on a tie, the
  // one listed first. kError when the search could not be done (no memory).
  Outcome FindFirst(RuleTarget target, std::string_view text, RuleScratch* scratch,
                    Match* match) const;

  // False only when a file of these raw bytes cannot have a view or a decoded layer in which a
  // view rule matches.
  bool ViewMayMatch(std::string_view raw, RuleScratch* scratch) const;

  // Where a match of a rule of target in text lies, to be shown: of its patterns' first matches
  // (PatternFinder::Locate), the one that starts first. False when it has none.
  bool Locate(RuleTarget target, size_t rule, std::string_view text, MatchSpan* span) const;

  ~RuleSet();
  RuleSet(const RuleSet&) = delete;
  RuleSet& operator=(const RuleSet&) = delete;

 private:
  struct Layout;
  // The patterns of one target's rules, compiled together.
  struct TargetPatterns {
    std::unique_ptr<PatternFinder> finder;  // the raw bytes': all their rules' patterns at once
    // The view's: per rule of rules_, its patterns alone (null for a rule of the raw bytes), so
    // that a text is searched only by the rules whose literals it holds.
    std::vector<std::unique_ptr<PatternFinder>> by_rule;
    std::vector<size_t> rule_of;   // per pattern: its rule's index in rules_
    std::vector<size_t> first_of;  // per rule of rules_: its first pattern here
  };
  // Per view pattern, in TargetPatterns order: clauses of word ids, each needing one present.
  using Needs = std::vector<std::vector<std::vector<size_t>>>;
  // The raw words and rewrites that a view match needs.
  struct Prefilter {
    std::unique_ptr<PatternFinder> finder;
    size_t words = 0;  // ids below: words; from here: the rewrites
    Needs needs;
  };
  // The view's own literal texts that a view match needs.
  struct Gate {
    std::unique_ptr<PatternFinder> finder;
    size_t literals = 0;
    Needs needs;
  };

  RuleSet() = default;
  const TargetPatterns& Target(RuleTarget target) const {
    return target == RuleTarget::kRaw ? raw_ : view_;
  }
  bool Restore(const Layout& layout, std::string_view saved);
  // Takes the header and key off a saved form made for key; false when it is not one.
  static bool SkipHeader(std::string_view* form, const std::string& key);
  // Every finder, in the order of the saved form.
  std::vector<PatternFinder*> Finders() const;
  void TakeLocators(std::string_view saved) const;
  bool Compile(const Layout& layout, std::string* error);
  static bool PatternMayMatch(const Needs& needs, size_t pattern,
                              const std::vector<uint8_t>& present);
  bool RuleMayMatch(const Needs& needs, size_t rule, const std::vector<uint8_t>& present) const;
  bool AnyViewRuleMayMatch(const Needs& needs, const std::vector<uint8_t>& present) const;
  // Which of the gate's literals text holds, in scratch->present; false when that is not known
  // (no gate, or no memory to search).
  bool FindGateLiterals(std::string_view text, RuleScratch* scratch) const;
  static std::unique_ptr<PatternFinder> CompileNamed(const std::vector<PatternEntry>& entries,
                                                     const std::string* const* where,
                                                     std::string* error);

  std::vector<Rule> rules_;
  std::string key_;
  bool restored_ = false;
  TargetPatterns view_;
  TargetPatterns raw_;
  Prefilter prefilter_;
  Gate gate_;
  std::function<std::string()> locator_source_;
  mutable std::once_flag locators_taken_;
  mutable std::string locator_form_;  // what locator_source_ gave: the finders read from it
};

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_DETECT_RULE_SET_H_
