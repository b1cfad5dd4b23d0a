/*
 * Turns a rule list into pattern finders and searches texts with them. Layout lays each target's
 * patterns out with match ids and derives two word lists. The prefilter's raw words decide whether
 * a file's view is worth building, and the gate's literals decide which view rules to run on a
 * built view. Key fingerprints all of these together with the pattern engine's stamp. Build
 * restores finders from a saved form carrying that key, or else compiles them: raw rules share one
 * finder and each view rule gets its own. FindFirst reports the rule whose match ends first, and
 * Locate finds a span, reading saved locating databases once on first use.
 */
#include "engine/detect/rule_set.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <map>
#include <new>

#include "engine/detect/required_words.h"
#include "engine/detect/view_rewrites.h"

namespace quarnel {
namespace {

// Changes whenever what a compiled form holds changes meaning, beyond its patterns.
constexpr char kSavedHeader[] = "quarnel-rules 3\n";

// Marks a rule with no patterns in a target (first_of) and a pattern not matched yet (ends); as
// the largest value it loses every std::min.
constexpr size_t kUnset = std::numeric_limits<size_t>::max();

// Two 64-bit FNV-1a sums, as 32 hex digits.
class Fingerprint {
 public:
  void Add(std::string_view bytes) {
    // The length goes in first as 8 bytes, low byte first, so ("ab", "c") and ("a", "bc") give
    // different sums.
    for (int shift = 0; shift < 64; shift += 8) {
      Byte(static_cast<unsigned char>((uint64_t{bytes.size()} >> shift) & 0xff));
    }
    for (unsigned char c : bytes) Byte(c);
  }
  std::string Hex() const {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint64_t h : {a_, b_}) {
      // Sixteen digits per sum, most significant first, a_ then b_.
      for (int shift = 60; shift >= 0; shift -= 4) out += kDigits[(h >> shift) & 15];
    }
    return out;
  }

 private:
  void Byte(unsigned char c) {
    // The FNV-1a step; the second sum starts from the swapped basis and mixes a shifted byte, so
    // the two sums do not track each other.
    a_ = (a_ ^ c) * 0x100000001b3ULL;
    b_ = (b_ ^ static_cast<unsigned char>(c + 0x5b)) * 0x100000001b3ULL;
  }
  uint64_t a_ = 0xcbf29ce484222325ULL;
  uint64_t b_ = 0x84222325cbf29ce4ULL;
};

// A literal text as an expression that matches just it: every byte but a letter or digit escaped.
std::string LiteralExpression(std::string_view literal) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : literal) {
    // Each other byte becomes a two-digit hex escape: "${" turns into "\x24\x7b".
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

// Clauses of ids, each id given to a distinct word by ids.
std::vector<std::vector<size_t>> ClauseIds(const std::vector<WordClause>& clauses,
                                           std::map<RequiredWord, size_t>* ids) {
  std::vector<std::vector<size_t>> out;
  for (const WordClause& clause : clauses) {
    std::vector<size_t> one;
    for (const RequiredWord& word : clause) {
      // A word already in the map keeps its id, and a new one gets the map's size before
      // insertion, so ids run 0..n-1 in first-seen order across all patterns. From an empty map,
      // {{eval}, {exec, eval}} becomes {{0}, {1, 0}}.
      one.push_back(ids->emplace(word, ids->size()).first->second);
    }
    out.push_back(std::move(one));
  }
  return out;
}

// The strongest clause, and the next ones while their literals are long: a short literal such as
// "($" is in nearly every view, and looking for it costs more than it saves. In a scoring rule
// (need 2 or more) its other patterns gate it, and the first clause too is kept only when long.
std::vector<WordClause> StrongClauses(std::vector<WordClause> clauses, bool scoring) {
  constexpr size_t kMinLength = 4;
  // A plain rule always keeps clause 0. Erasing steps i back so that the same index is looked at
  // again; at 0 the unsigned value wraps and ++i returns it to 0. Plain [{"($"}, {"assert"},
  // {"${"}] gives [{"($"}, {"assert"}].
  for (size_t i = scoring ? 0 : 1; i < clauses.size(); ++i) {
    const bool short_one =
        std::any_of(clauses[i].begin(), clauses[i].end(),
                    [](const RequiredWord& w) { return w.word.size() < kMinLength; });
    if (short_one) clauses.erase(clauses.begin() + static_cast<ptrdiff_t>(i--));
  }
  return clauses;
}

}  // namespace

// The patterns of every finder, with their ids, as the rules give them: a plain rule's patterns
// share one id, reported once; each pattern of a scoring rule has its own, so that distinct
// patterns can be counted.
struct RuleSet::Layout {
  struct Target {
    // Per target: entries and rule_of run in parallel, where points into the rules' pattern_where,
    // and first_of gives each rule's first entry or kUnset.
    std::vector<PatternEntry> entries;
    std::vector<size_t> rule_of;
    std::vector<size_t> first_of;
    std::vector<const std::string*> where;
  };
  Target view;
  Target raw;
  std::vector<PatternEntry> prefilter;
  // The number of distinct raw words; the rewrite patterns all share id `words`, one past the last
  // word.
  size_t words = 0;
  Needs needs;
  std::vector<PatternEntry> gate;
  Needs gate_needs;

  explicit Layout(const std::vector<Rule>& rules) {
    view.first_of.assign(rules.size(), kUnset);
    raw.first_of.assign(rules.size(), kUnset);
    for (size_t r = 0; r < rules.size(); ++r) {
      const Rule& rule = rules[r];
      Target& t = rule.target == RuleTarget::kRaw ? raw : view;
      t.first_of[r] = t.entries.size();
      for (size_t p = 0; p < rule.patterns.size(); ++p) {
        const size_t index = t.entries.size();
        // Ids are target-wide entry indices, which FindFirst uses to index ends. A plain rule at
        // entries 0-1 reports id 0 for both, and a scoring rule at entries 2-4 reports 2, 3 and 4.
        const size_t id = rule.need == 0 ? t.first_of[r] : index;
        t.entries.push_back({rule.patterns[p], static_cast<unsigned>(id), false});
        t.rule_of.push_back(r);
        t.where.push_back(&rule.pattern_where[p]);
      }
    }
    MakePrefilter(rules);
    MakeGate(rules);
  }

  // The view patterns of rule r, in order; none for a rule of the raw bytes.
  std::vector<PatternEntry> ViewEntriesOf(size_t r) const {
    if (view.first_of[r] == kUnset) return {};
    const auto first = view.entries.begin() + static_cast<ptrdiff_t>(view.first_of[r]);
    size_t n = 0;
    // A rule's entries are contiguous, because the constructor appends each rule's patterns
    // together.
    while (view.first_of[r] + n < view.rule_of.size() && view.rule_of[view.first_of[r] + n] == r)
      ++n;
    return std::vector<PatternEntry>(first, first + static_cast<ptrdiff_t>(n));
  }

  // The literal texts each view pattern's matches hold in the view itself, punctuation and all.
  void MakeGate(const std::vector<Rule>& rules) {
    std::map<RequiredWord, size_t> literal_ids;
    for (size_t i = 0; i < view.entries.size(); ++i) {
      const bool scoring = rules[view.rule_of[i]].need >= 2;
      // gate_needs runs parallel to view.entries, so RuleMayMatch can index it with the same
      // pattern index as the prefilter's needs.
      gate_needs.push_back(ClauseIds(
          StrongClauses(RequiredLiterals(view.entries[i].expression), scoring), &literal_ids));
    }
    gate.resize(literal_ids.size());
    for (const auto& [literal, id] : literal_ids) {
      // Filled by id, since the map iterates in word order; every gate pattern is caseless.
      gate[id] = {(literal.at_start ? "^" : "") + LiteralExpression(literal.word),
                  static_cast<unsigned>(id), true};
    }
    // Last, the words that decoded layers need: the same pass tells whether to look for any.
    gate.push_back({kViewRewrites[0], static_cast<unsigned>(gate.size()), true});
  }

  // The raw words each view pattern needs; none when some view rule needs none, since then every
  // file's view must be built.
  void MakePrefilter(const std::vector<Rule>& rules) {
    std::map<RequiredWord, size_t> word_ids;
    std::vector<size_t> unknown(rules.size(), 0);
    for (size_t i = 0; i < view.entries.size(); ++i) {
      auto clauses = ClauseIds(RequiredWords(view.entries[i].expression), &word_ids);
      // A pattern with no clauses can match without any known word.
      if (clauses.empty()) ++unknown[view.rule_of[i]];
      needs.push_back(std::move(clauses));
    }
    for (size_t r = 0; r < rules.size(); ++r) {
      const size_t need = rules[r].need == 0 ? 1 : rules[r].need;
      // When at least `need` patterns (1 for a plain rule) have nothing known, the rule can match
      // in a view whose raw bytes hold none of the words. The prefilter is then left empty and
      // every view gets built. Example: need 2 with two unknown patterns out of three.
      if (view.first_of[r] != kUnset && unknown[r] >= need) {
        needs.clear();
        return;
      }
    }
    if (view.entries.empty()) return;
    words = word_ids.size();
    prefilter.resize(words);
    for (const auto& [word, id] : word_ids) {
      prefilter[id] = {RawWordExpression(word), static_cast<unsigned>(id), true};
    }
    for (const char* rewrite : kViewRewrites) {
      // Every rewrite reports id `words`, so a single present slot tells whether any rewrite was
      // seen.
      prefilter.push_back({rewrite, static_cast<unsigned>(words), true});
    }
  }

  std::string Key() const {
    Fingerprint print;
    print.Add(kSavedHeader);
    print.Add(PatternEngineStamp());
    for (const std::vector<PatternEntry>* entries :
         {&view.entries, &raw.entries, &prefilter, &gate}) {
      print.Add(std::to_string(entries->size()));
      for (const PatternEntry& entry : *entries) {
        print.Add(entry.expression);
        print.Add(std::to_string(entry.id) + (entry.caseless ? "i" : "-"));
      }
    }
    return print.Hex();
  }
};

RuleSet::~RuleSet() = default;

std::string RuleSet::KeyOf(const std::vector<Rule>& rules) { return Layout(rules).Key(); }

bool RuleSet::SavedFor(std::string_view saved, const std::string& key) {
  return SkipHeader(&saved, key);
}

bool RuleSet::SkipHeader(std::string_view* form, const std::string& key) {
  const std::string_view header = kSavedHeader;
  // Header, key, then a newline; form moves past them only when all three match.
  if (!form->starts_with(header) || !form->substr(header.size()).starts_with(key) ||
      !form->substr(header.size() + key.size()).starts_with('\n')) {
    return false;
  }
  form->remove_prefix(header.size() + key.size() + 1);
  return true;
}

uint64_t RuleSet::SavedLength(std::string_view start, const std::string& key) {
  const size_t size = start.size();
  uint64_t n = 0;
  if (!SkipHeader(&start, key) || !PeekSize(start, &n)) return 0;
  const size_t before = size - start.size();
  // before is the header line: 16 header bytes + 32 key digits + newline = 49. With 8 size bytes
  // and n = 1000 that gives 1057; a sum past UINT64_MAX gives 0.
  return n > UINT64_MAX - before - 8 ? 0 : before + 8 + n;
}

std::unique_ptr<RuleSet> RuleSet::Build(std::vector<Rule> rules, std::string_view saved,
                                        std::string* error) {
  return Build(
      std::move(rules), [saved](const std::string&) { return std::string(saved); }, error);
}

std::unique_ptr<RuleSet> RuleSet::Build(std::vector<Rule> rules, const SavedForKey& saved_for,
                                        std::string* error) try {
  if (!PatternEngineAvailable(error)) return nullptr;
  std::unique_ptr<RuleSet> set(new RuleSet());
  set->rules_ = std::move(rules);
  const Layout layout(set->rules_);
  set->key_ = layout.Key();
  const std::string saved = saved_for(set->key_);
  // Copied before Restore or Compile runs: Compile reads view_.first_of to find each rule's
  // pattern places.
  for (auto [mine, theirs] : {std::pair{&set->view_, &layout.view}, {&set->raw_, &layout.raw}}) {
    mine->rule_of = theirs->rule_of;
    mine->first_of = theirs->first_of;
  }
  set->prefilter_.words = layout.words;
  set->prefilter_.needs = layout.needs;
  set->gate_.needs = layout.gate_needs;
  set->gate_.literals = layout.gate.size() - 1;
  set->restored_ = set->Restore(layout, saved);
  // A form that cannot be restored falls back to compiling everything.
  if (!set->restored_ && !set->Compile(layout, error)) return nullptr;
  if (layout.view.entries.empty()) set->view_.by_rule.clear();  // has(kView): false
  return set;
} catch (const std::bad_alloc&) {
  *error = "out of memory";
  return nullptr;
}

bool RuleSet::Restore(const Layout& layout, std::string_view form) {
  if (!SkipHeader(&form, key_)) return false;
  std::string_view saved;  // the locating databases after it are read on the first Locate
  // Inside the forms part, one sized piece per finder, in Finders' order: raw, prefilter, gate,
  // then each rule's view finder.
  if (!TakeSized(&form, &saved)) return false;
  std::vector<std::vector<PatternEntry>> lists = {layout.raw.entries, layout.prefilter,
                                                  layout.gate};
  for (size_t r = 0; r < rules_.size(); ++r) lists.push_back(layout.ViewEntriesOf(r));
  std::vector<std::unique_ptr<PatternFinder>> found(lists.size());
  for (size_t i = 0; i < lists.size(); ++i) {
    std::string_view piece;
    if (!TakeSized(&saved, &piece)) return false;
    // An empty list's piece is skipped and its finder stays null, matching the empty piece Save
    // writes for a null finder.
    if (lists[i].empty()) continue;
    found[i] = RestorePatterns(lists[i], piece);
    if (!found[i]) return false;
  }
  raw_.finder = std::move(found[0]);
  prefilter_.finder = std::move(found[1]);
  gate_.finder = std::move(found[2]);
  view_.by_rule.clear();
  for (size_t i = 3; i < found.size(); ++i) view_.by_rule.push_back(std::move(found[i]));
  // Leftover pieces mean the form was written for another layout.
  return saved.empty();
}

// Compiles entries, the patterns at where; null with *error naming the one refused.
std::unique_ptr<PatternFinder> RuleSet::CompileNamed(const std::vector<PatternEntry>& entries,
                                                     const std::string* const* where,
                                                     std::string* error) {
  size_t refused = 0;
  std::string why;
  std::unique_ptr<PatternFinder> finder = CompilePatterns(entries, &why, &refused);
  if (finder) return finder;
  // Vectorscan may refuse the list without naming one: each alone then tells.
  for (size_t i = 0; i < entries.size() && refused == entries.size(); ++i) {
    size_t unused = 0;
    if (!CompilePatterns({entries[i]}, &why, &unused)) refused = i;
  }
  *error = refused < entries.size() ? *where[refused] + ": pattern refused: " + why
                                    : "the rules' patterns cannot be used together: " + why;
  return nullptr;
}

bool RuleSet::Compile(const Layout& layout, std::string* error) {
  if (!layout.raw.entries.empty()) {
    raw_.finder = CompileNamed(layout.raw.entries, layout.raw.where.data(), error);
    if (!raw_.finder) return false;
  }
  view_.by_rule.clear();
  for (size_t r = 0; r < rules_.size(); ++r) {
    const std::vector<PatternEntry> entries = layout.ViewEntriesOf(r);
    view_.by_rule.emplace_back();
    if (entries.empty()) continue;
    // by_rule keeps one slot per rule, null for a raw rule, so it stays indexed by rule; where is
    // offset to this rule's first pattern.
    view_.by_rule.back() = CompileNamed(entries, &layout.view.where[view_.first_of[r]], error);
    if (!view_.by_rule.back()) return false;
  }
  // Without it every view is built: slower, never wrong.
  if (!layout.prefilter.empty()) {
    std::string why;
    size_t refused = 0;
    prefilter_.finder = CompilePatterns(layout.prefilter, &why, &refused);
  }
  // The gate is optional in the same way: without its finder, FindGateLiterals returns false and
  // FindFirst searches every view rule.
  if (!prefilter_.finder) prefilter_.needs.clear();
  if (!layout.gate.empty()) {
    std::string why;
    size_t refused = 0;
    gate_.finder = CompilePatterns(layout.gate, &why, &refused);
  }
  return true;
}

void RuleSet::MakeLocators() const {
  // Only the raw and view finders, the ones Locate uses.
  if (raw_.finder) raw_.finder->MakeLocators();
  for (const auto& finder : view_.by_rule) {
    if (finder) finder->MakeLocators();
  }
}

std::vector<PatternFinder*> RuleSet::Finders() const {
  // Null finders are kept in place, so positions stay fixed for Save, Restore and TakeLocators.
  std::vector<PatternFinder*> finders = {raw_.finder.get(), prefilter_.finder.get(),
                                         gate_.finder.get()};
  for (const auto& finder : view_.by_rule) finders.push_back(finder.get());
  return finders;
}

// The header and key, the finders' forms, then their locating databases, each part sized.
std::string RuleSet::Save() const {
  std::string forms;
  std::string locators;
  for (const PatternFinder* finder : Finders()) {
    const std::string saved = finder != nullptr ? finder->Save() : std::string();
    // A finder that saves to nothing makes the whole save empty.
    if (finder != nullptr && saved.empty()) return std::string();
    PutSized(&forms, saved);
    PutSized(&locators, finder != nullptr ? finder->SaveLocators() : std::string());
  }
  std::string out = kSavedHeader + key_ + "\n";
  PutSized(&out, forms);
  // Locators go in a second sized part, so Restore can stop after the forms and TakeLocators reads
  // this part later.
  PutSized(&out, locators);
  return out;
}

void RuleSet::TakeLocators(std::string_view form) const {
  if (!SkipHeader(&form, key_)) return;
  std::string_view forms;
  std::string_view saved;
  if (!TakeSized(&form, &forms) || !TakeSized(&form, &saved)) return;
  for (PatternFinder* finder : Finders()) {
    std::string_view piece;
    if (!TakeSized(&saved, &piece)) return;
    // Pieces are handed out by position and the result is not checked; reading stops at the first
    // piece that cannot be taken.
    if (finder != nullptr) (void)finder->KeepLocators(piece);
  }
}

RuleSet::Outcome RuleSet::FindFirst(RuleTarget target, std::string_view text, RuleScratch* scratch,
                                    Match* match) const {
  const TargetPatterns& t = Target(target);
  if (!has(target)) return Outcome::kNone;
  scratch->ends.assign(t.rule_of.size(), kUnset);
  auto found = [](void* context, unsigned id, uint64_t end) {
    auto& ends = *static_cast<std::vector<uint64_t>*>(context);
    // Keeps each id's smallest end; ids beyond the list are ignored, and returning false lets the
    // search go on.
    if (id < ends.size()) ends[id] = std::min<uint64_t>(ends[id], end);
    return false;
  };
  if (target == RuleTarget::kRaw) {
    if (!t.finder->Find(text, &scratch->patterns, found, &scratch->ends)) return Outcome::kError;
  } else {
    // Only the rules whose literals the text holds are searched, each by its own patterns.
    const bool gated = FindGateLiterals(text, scratch);
    for (size_t r = 0; r < rules_.size(); ++r) {
      // Without gating, every rule that has a view finder is searched.
      if (!t.by_rule[r] || (gated && !RuleMayMatch(gate_.needs, r, scratch->present))) continue;
      if (!t.by_rule[r]->Find(text, &scratch->patterns, found, &scratch->ends)) {
        return Outcome::kError;
      }
    }
  }
  bool any = false;
  for (size_t r = 0; r < rules_.size(); ++r) {
    const size_t first = t.first_of[r];
    if (first == kUnset) continue;
    const Rule& rule = rules_[r];
    uint64_t end = scratch->ends[first];
    if (rule.need > 0) {
      // Where the rule's count was made: the need-th of its patterns' first ends.
      std::vector<uint64_t> ends(
          scratch->ends.begin() + static_cast<ptrdiff_t>(first),
          scratch->ends.begin() + static_cast<ptrdiff_t>(first + rule.patterns.size()));
      // If fewer than need patterns matched, the need-th end is kUnset. Example: need 2 with ends
      // {90, kUnset, 40} gives 90.
      std::nth_element(ends.begin(), ends.begin() + static_cast<ptrdiff_t>(rule.need - 1),
                       ends.end());
      end = ends[rule.need - 1];
    }
    // The smallest end wins; on a tie the earlier rule stays.
    if (end == kUnset || (any && end >= match->end)) continue;
    *match = {r, end};
    any = true;
  }
  return any ? Outcome::kMatch : Outcome::kNone;
}

bool RuleSet::FindGateLiterals(std::string_view text, RuleScratch* scratch) const {
  // Set before any check, so with no gate or a failed search the caller must assume decoded layers
  // may hold words.
  scratch->layer_words = true;
  if (!gate_.finder) return false;
  scratch->present.assign(gate_.literals + 1, 0);
  auto found = [](void* context, unsigned id, uint64_t) {
    auto& present = *static_cast<std::vector<uint8_t>*>(context);
    if (id < present.size()) present[id] = 1;
    return false;
  };
  if (!gate_.finder->Find(text, &scratch->patterns, found, &scratch->present)) return false;
  // The last slot belongs to the rewrite pattern that MakeGate appends after the literals.
  scratch->layer_words = scratch->present.back() != 0;
  return true;
}

bool RuleSet::PatternMayMatch(const Needs& needs, size_t pattern,
                              const std::vector<uint8_t>& present) {
  for (const std::vector<size_t>& clause : needs[pattern]) {
    // Every clause needs at least one word present; a pattern with no clauses always passes.
    if (std::none_of(clause.begin(), clause.end(), [&](size_t w) { return present[w] != 0; })) {
      return false;
    }
  }
  return true;
}

bool RuleSet::ViewMayMatch(std::string_view raw, RuleScratch* scratch) const {
  if (!has(RuleTarget::kView)) return false;
  if (!prefilter_.finder) return true;
  scratch->present.assign(prefilter_.words + 1, 0);
  auto found = [](void* context, unsigned id, uint64_t) {
    auto& present = *static_cast<std::vector<uint8_t>*>(context);
    // Rewrite ids equal the last index, and the clamp keeps any larger id in range; a rewrite
    // stops the search.
    present[std::min<size_t>(id, present.size() - 1)] = 1;
    return id + 1 >= present.size();  // a rewrite: nothing more to learn
  };
  // A failed search, or a rewrite in the raw bytes, means the view is built.
  if (!prefilter_.finder->Find(raw, &scratch->patterns, found, &scratch->present)) return true;
  if (scratch->present.back() != 0) return true;
  if (AnyViewRuleMayMatch(prefilter_.needs, scratch->present)) return true;
  return JoinsAWord(raw);
}

bool RuleSet::RuleMayMatch(const Needs& needs, size_t r,
                           const std::vector<uint8_t>& present) const {
  const size_t first = view_.first_of[r];
  if (first == kUnset) return false;
  // A raw rule never passes. Example: need 2 with only one of three patterns passing gives false.
  const size_t need = rules_[r].need == 0 ? 1 : rules_[r].need;
  size_t possible = 0;
  for (size_t p = first; p < first + rules_[r].patterns.size(); ++p) {
    possible += PatternMayMatch(needs, p, present) ? 1 : 0;
  }
  return possible >= need;
}

bool RuleSet::AnyViewRuleMayMatch(const Needs& needs, const std::vector<uint8_t>& present) const {
  for (size_t r = 0; r < rules_.size(); ++r) {
    if (RuleMayMatch(needs, r, present)) return true;
  }
  return false;
}

bool RuleSet::Locate(RuleTarget target, size_t rule, std::string_view text, MatchSpan* span) const {
  const TargetPatterns& t = Target(target);
  if (!has(target) || rule >= rules_.size() || t.first_of[rule] == kUnset) return false;
  // Runs once, for the first Locate; the form is kept in a member because the finders are handed
  // views into it.
  std::call_once(locators_taken_, [this] {
    if (!restored_ || !locator_source_) return;
    locator_form_ = locator_source_();
    TakeLocators(locator_form_);
  });
  const bool whole = target == RuleTarget::kRaw;  // one finder for all the target's rules
  const PatternFinder& finder = whole ? *t.finder : *t.by_rule[rule];
  bool found = false;
  for (size_t p = 0; p < rules_[rule].patterns.size(); ++p) {
    MatchSpan one;
    // The shared raw finder numbers patterns by target entry, and a rule's own view finder numbers
    // them from 0.
    if (!finder.Locate((whole ? t.first_of[rule] : 0) + p, text, &one)) continue;
    // The earliest start wins; on a tie the earlier pattern stays.
    if (!found || one.start < span->start) *span = one;
    found = true;
  }
  return found;
}

}  // namespace quarnel
