#include "engine/detect/rule_set.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <new>

#include "engine/detect/required_words.h"
#include "engine/detect/view_rewrites.h"

namespace quarnel {
namespace {

// Changes whenever what a compiled form holds changes meaning, beyond its patterns.
constexpr char kSavedHeader[] = "quarnel-rules 1\n";

constexpr size_t kNone = std::numeric_limits<size_t>::max();

// Two 64-bit FNV-1a sums, as 32 hex digits.
class Fingerprint {
 public:
  void Add(std::string_view bytes) {
    for (int shift = 0; shift < 64; shift += 8) {
      Byte(static_cast<unsigned char>((uint64_t{bytes.size()} >> shift) & 0xff));
    }
    for (unsigned char c : bytes) Byte(c);
  }
  std::string Hex() const {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint64_t h : {a_, b_}) {
      for (int shift = 60; shift >= 0; shift -= 4) out += kDigits[(h >> shift) & 15];
    }
    return out;
  }

 private:
  void Byte(unsigned char c) {
    a_ = (a_ ^ c) * 0x100000001b3ULL;
    b_ = (b_ ^ static_cast<unsigned char>(c + 0x5b)) * 0x100000001b3ULL;
  }
  uint64_t a_ = 0xcbf29ce484222325ULL;
  uint64_t b_ = 0x84222325cbf29ce4ULL;
};

void PutSize(std::string* out, uint64_t n) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

bool TakeSized(std::string_view* in, std::string_view* piece) {
  if (in->size() < 8) return false;
  uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>((*in)[i]);
  in->remove_prefix(8);
  if (n > in->size()) return false;
  *piece = in->substr(0, n);
  in->remove_prefix(n);
  return true;
}

}  // namespace

// The patterns of every finder, with their ids, as the rules give them: a plain rule's patterns
// share one id, reported once; each pattern of a scoring rule has its own, so that distinct
// patterns can be counted.
struct RuleSet::Layout {
  struct Target {
    std::vector<PatternEntry> entries;
    std::vector<size_t> rule_of;
    std::vector<size_t> first_of;
    std::vector<const std::string*> where;
  };
  Target view;
  Target raw;
  std::vector<PatternEntry> prefilter;
  size_t words = 0;
  std::vector<std::vector<std::vector<size_t>>> needs;

  explicit Layout(const std::vector<Rule>& rules) {
    view.first_of.assign(rules.size(), kNone);
    raw.first_of.assign(rules.size(), kNone);
    for (size_t r = 0; r < rules.size(); ++r) {
      const Rule& rule = rules[r];
      Target& t = rule.target == RuleTarget::kRaw ? raw : view;
      t.first_of[r] = t.entries.size();
      for (size_t p = 0; p < rule.patterns.size(); ++p) {
        const size_t index = t.entries.size();
        const size_t id = rule.need == 0 ? t.first_of[r] : index;
        t.entries.push_back({rule.patterns[p], static_cast<unsigned>(id), false});
        t.rule_of.push_back(r);
        t.where.push_back(&rule.pattern_where[p]);
      }
    }
    MakePrefilter(rules);
  }

  // The raw words each view pattern needs; none when some view rule needs none, since then every
  // file's view must be built.
  void MakePrefilter(const std::vector<Rule>& rules) {
    std::map<RequiredWord, size_t> word_ids;
    std::vector<size_t> unknown(rules.size(), 0);
    for (size_t i = 0; i < view.entries.size(); ++i) {
      std::vector<std::vector<size_t>> clauses;
      for (const WordClause& clause : RequiredWords(view.entries[i].expression)) {
        std::vector<size_t> ids;
        for (const RequiredWord& word : clause) {
          ids.push_back(word_ids.emplace(word, word_ids.size()).first->second);
        }
        clauses.push_back(std::move(ids));
      }
      if (clauses.empty()) ++unknown[view.rule_of[i]];
      needs.push_back(std::move(clauses));
    }
    for (size_t r = 0; r < rules.size(); ++r) {
      const size_t need = rules[r].need == 0 ? 1 : rules[r].need;
      if (view.first_of[r] != kNone && unknown[r] >= need) {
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
      prefilter.push_back({rewrite, static_cast<unsigned>(words), true});
    }
  }

  std::string Key() const {
    Fingerprint print;
    print.Add(kSavedHeader);
    print.Add(PatternEngineStamp());
    for (const std::vector<PatternEntry>* entries : {&view.entries, &raw.entries, &prefilter}) {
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
  const std::string_view header = kSavedHeader;
  return saved.starts_with(header) && saved.substr(header.size()).starts_with(key) &&
         saved.substr(header.size() + key.size()).starts_with('\n');
}

std::unique_ptr<RuleSet> RuleSet::Build(std::vector<Rule> rules, std::string_view saved,
                                        std::string* error) try {
  if (!PatternEngineAvailable(error)) return nullptr;
  std::unique_ptr<RuleSet> set(new RuleSet());
  set->rules_ = std::move(rules);
  const Layout layout(set->rules_);
  set->key_ = layout.Key();
  for (auto [mine, theirs] : {std::pair{&set->view_, &layout.view}, {&set->raw_, &layout.raw}}) {
    mine->rule_of = theirs->rule_of;
    mine->first_of = theirs->first_of;
  }
  set->prefilter_.words = layout.words;
  set->prefilter_.needs = layout.needs;
  set->restored_ = set->Restore(layout, saved);
  if (!set->restored_ && !set->Compile(layout, error)) return nullptr;
  return set;
} catch (const std::bad_alloc&) {
  *error = "out of memory";
  return nullptr;
}

bool RuleSet::Restore(const Layout& layout, std::string_view saved) {
  if (!SavedFor(saved, key_)) return false;
  saved.remove_prefix(std::strlen(kSavedHeader) + key_.size() + 1);
  std::unique_ptr<PatternFinder> found[3];
  const std::vector<PatternEntry>* entries[3] = {&layout.view.entries, &layout.raw.entries,
                                                 &layout.prefilter};
  for (int i = 0; i < 3; ++i) {
    std::string_view piece;
    if (!TakeSized(&saved, &piece)) return false;
    if (entries[i]->empty()) continue;
    found[i] = RestorePatterns(*entries[i], piece);
    if (!found[i]) return false;
  }
  view_.finder = std::move(found[0]);
  raw_.finder = std::move(found[1]);
  prefilter_.finder = std::move(found[2]);
  return saved.empty();
}

bool RuleSet::Compile(const Layout& layout, std::string* error) {
  for (auto [mine, theirs] : {std::pair{&view_, &layout.view}, {&raw_, &layout.raw}}) {
    if (theirs->entries.empty()) continue;
    size_t refused = 0;
    std::string why;
    mine->finder = CompilePatterns(theirs->entries, &why, &refused);
    if (mine->finder) continue;
    // Vectorscan may refuse the list without naming one: each alone then tells.
    for (size_t i = 0; i < theirs->entries.size() && refused == theirs->entries.size(); ++i) {
      size_t unused = 0;
      if (!CompilePatterns({theirs->entries[i]}, &why, &unused)) refused = i;
    }
    *error = refused < theirs->entries.size()
                 ? *theirs->where[refused] + ": pattern refused: " + why
                 : "the rules' patterns cannot be used together: " + why;
    return false;
  }
  // Without it every view is built: slower, never wrong.
  if (!layout.prefilter.empty()) {
    std::string why;
    size_t refused = 0;
    prefilter_.finder = CompilePatterns(layout.prefilter, &why, &refused);
  }
  if (!prefilter_.finder) prefilter_.needs.clear();
  return true;
}

std::string RuleSet::Save() const {
  std::string out = kSavedHeader + key_ + "\n";
  for (const PatternFinder* finder :
       {view_.finder.get(), raw_.finder.get(), prefilter_.finder.get()}) {
    const std::string saved = finder != nullptr ? finder->Save() : std::string();
    if (finder != nullptr && saved.empty()) return std::string();
    PutSize(&out, saved.size());
    out += saved;
  }
  return out;
}

RuleSet::Outcome RuleSet::FindFirst(RuleTarget target, std::string_view text, RuleScratch* scratch,
                                    Match* match) const {
  const TargetPatterns& t = Target(target);
  if (!t.finder) return Outcome::kNone;
  scratch->ends.assign(t.rule_of.size(), kNone);
  auto found = [](void* context, unsigned id, uint64_t end) {
    auto& ends = *static_cast<std::vector<uint64_t>*>(context);
    if (id < ends.size()) ends[id] = std::min<uint64_t>(ends[id], end);
    return false;
  };
  if (!t.finder->Find(text, &scratch->patterns, found, &scratch->ends)) return Outcome::kError;
  bool any = false;
  for (size_t r = 0; r < rules_.size(); ++r) {
    const size_t first = t.first_of[r];
    if (first == kNone) continue;
    const Rule& rule = rules_[r];
    uint64_t end = scratch->ends[first];
    if (rule.need > 0) {
      // Where the rule's count was made: the need-th of its patterns' first ends.
      std::vector<uint64_t> ends(
          scratch->ends.begin() + static_cast<ptrdiff_t>(first),
          scratch->ends.begin() + static_cast<ptrdiff_t>(first + rule.patterns.size()));
      std::nth_element(ends.begin(), ends.begin() + static_cast<ptrdiff_t>(rule.need - 1),
                       ends.end());
      end = ends[rule.need - 1];
    }
    if (end == kNone || (any && end >= match->end)) continue;
    *match = {r, end};
    any = true;
  }
  return any ? Outcome::kMatch : Outcome::kNone;
}

bool RuleSet::PatternMayMatch(size_t pattern, const std::vector<uint8_t>& present) const {
  for (const std::vector<size_t>& clause : prefilter_.needs[pattern]) {
    if (std::none_of(clause.begin(), clause.end(), [&](size_t w) { return present[w] != 0; })) {
      return false;
    }
  }
  return true;
}

bool RuleSet::ViewMayMatch(std::string_view raw, RuleScratch* scratch) const {
  if (!view_.finder) return false;
  if (!prefilter_.finder) return true;
  scratch->present.assign(prefilter_.words + 1, 0);
  auto found = [](void* context, unsigned id, uint64_t) {
    auto& present = *static_cast<std::vector<uint8_t>*>(context);
    present[std::min<size_t>(id, present.size() - 1)] = 1;
    return id + 1 >= present.size();  // a rewrite: nothing more to learn
  };
  if (!prefilter_.finder->Find(raw, &scratch->patterns, found, &scratch->present)) return true;
  if (scratch->present.back() != 0) return true;
  if (AnyViewRuleMayMatch(scratch->present)) return true;
  return JoinsAWord(raw);
}

bool RuleSet::AnyViewRuleMayMatch(const std::vector<uint8_t>& present) const {
  for (size_t r = 0; r < rules_.size(); ++r) {
    const size_t first = view_.first_of[r];
    if (first == kNone) continue;
    const size_t need = rules_[r].need == 0 ? 1 : rules_[r].need;
    size_t possible = 0;
    for (size_t p = first; p < first + rules_[r].patterns.size(); ++p) {
      possible += PatternMayMatch(p, present) ? 1 : 0;
    }
    if (possible >= need) return true;
  }
  return false;
}

bool RuleSet::Locate(RuleTarget target, size_t rule, std::string_view text, MatchSpan* span) const {
  const TargetPatterns& t = Target(target);
  if (!t.finder || rule >= rules_.size() || t.first_of[rule] == kNone) return false;
  bool found = false;
  for (size_t p = 0; p < rules_[rule].patterns.size(); ++p) {
    MatchSpan one;
    if (!t.finder->Locate(t.first_of[rule] + p, text, &one)) continue;
    if (!found || one.start < span->start) *span = one;
    found = true;
  }
  return found;
}

}  // namespace quarnel
