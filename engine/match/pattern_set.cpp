#include "engine/match/pattern_set.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#ifdef QUARNEL_HAVE_VECTORSCAN
#include <hs.h>

#include "engine/match/vectorscan.h"
#endif

namespace quarnel {

#ifdef QUARNEL_HAVE_VECTORSCAN

namespace {

// Streaming, so that chunk ends hide no match.
constexpr unsigned kMode = HS_MODE_STREAM;
// Start offsets of any size, since a match may begin chunks before it ends: only when a pattern
// keeps Vectorscan's start tracking.
constexpr unsigned kModeWithStarts = HS_MODE_STREAM | HS_MODE_SOM_HORIZON_LARGE;

constexpr unsigned kBaseFlags = HS_FLAG_MULTILINE | HS_FLAG_ALLOWEMPTY;

// What comes before a pattern so that it matches only at a character start: the text's start or
// an ASCII byte, then whole two-byte characters (char_starts.h's rule).
constexpr char kCharStartPrefix[] = "(?:\\A|[\\x00-\\x7f])(?:[\\x80-\\xff][\\x80-\\xff])*(?:";
// One byte of context, then the pattern: a match at the position after the byte, where "^" and
// "\b" see the byte before as the whole text would.
constexpr char kAfterOneBytePrefix[] = "\\A[\\x00-\\xff](?:";

// Asked of one pattern: can it match the empty text, and does Vectorscan take it at all.
bool Inspect(const std::string& pattern, unsigned flags, bool* empty) {
  hs_expr_info_t* info = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_expression_info(pattern.c_str(), flags, &info, &error) != HS_SUCCESS) {
    hs_free_compile_error(error);
    return false;
  }
  *empty = info->min_width == 0;
  free(info);  // Vectorscan allocates it with the C allocator
  return true;
}

// "^" and "$" at line ends, as grep and ripgrep read a pattern.
unsigned Flags(bool caseless) { return kBaseFlags | (caseless ? HS_FLAG_CASELESS : 0u); }

// How one pattern goes into the set: the expression, its flags and how its matches start. A
// pattern that can match the empty text (the check warns of it) matches at offset 0 of every
// text, as the empty line does, and needs no start. In the thorough search every offset counts.
struct Form {
  std::string expression;
  unsigned flags = 0;
  bool empty = false;
  bool leftmost = false;  // Vectorscan's leftmost start, checked by the caller
};

Form FormOf(const std::string& pattern, bool caseless, bool every_offset) {
  Form form{pattern, Flags(caseless), false, false};
  if (!Inspect(pattern, form.flags, &form.empty) || form.empty || every_offset) return form;
  std::string anchored = kCharStartPrefix + pattern + ")";
  bool unused = false;
  if (Inspect(anchored, form.flags, &unused)) {
    form.expression = std::move(anchored);
  } else {
    form.flags |= HS_FLAG_SOM_LEFTMOST;
    form.leftmost = true;
  }
  return form;
}

// A literal line as a pattern that matches exactly its bytes.
std::string Escape(std::string_view literal) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(literal.size() * 4);
  for (unsigned char c : literal) {
    out += "\\x";
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::atomic<uint64_t> next_database_id{1};

// One pattern alone, for Decide; null when Vectorscan refuses it.
hs_database_t* CompileBlock(const std::string& expression, unsigned flags) {
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile(expression.c_str(), flags, HS_MODE_BLOCK, vectorscan::CompilePlatform(), &db,
                 &error) != HS_SUCCESS) {
    hs_free_compile_error(error);
    return nullptr;
  }
  return db;
}

// The expressions, with ids in their order, as one database; null with Vectorscan's reason in
// *error when it refuses them.
hs_database_t* CompileStream(const std::vector<std::string>& expressions,
                             const std::vector<unsigned>& flags, unsigned mode,
                             std::string* error) {
  std::vector<const char*> pointers;
  std::vector<unsigned> ids;
  for (size_t i = 0; i < expressions.size(); ++i) {
    pointers.push_back(expressions[i].c_str());
    ids.push_back(static_cast<unsigned>(i));
  }
  hs_database_t* db = nullptr;
  hs_compile_error_t* compile_error = nullptr;
  if (hs_compile_multi(pointers.data(), flags.data(), ids.data(),
                       static_cast<unsigned>(pointers.size()), mode, vectorscan::CompilePlatform(),
                       &db, &compile_error) != HS_SUCCESS) {
    *error = compile_error != nullptr && compile_error->message != nullptr ? compile_error->message
                                                                           : "refused";
    hs_free_compile_error(compile_error);
    return nullptr;
  }
  return db;
}

// Refining a leftmost start costs one anchored search per character start tried: a text that
// needs more than this many is given the nearest start instead of the exact one.
constexpr unsigned kMaxStartsTried = 4096;

}  // namespace

struct PatternSet::Database {
  hs_database_t* db = nullptr;
  ~Database() { hs_free_database(db); }
};

// Where a pattern's matches start, in a whole text: its leftmost starts, and for one that begins
// no character, an anchored search from each character start up to the match's end.
struct PatternSet::Locator {
  std::once_flag made;
  std::string pattern;
  hs_database_t* leftmost = nullptr;  // the pattern with HS_FLAG_SOM_LEFTMOST
  hs_database_t* anchored = nullptr;  // one byte of context, then the pattern
  ~Locator() {
    hs_free_database(leftmost);
    hs_free_database(anchored);
  }
};

bool PatternSet::Available() { return hs_valid_platform() == HS_SUCCESS; }

std::string PatternSet::Check(const std::string& pattern, bool caseless, bool* matches_empty) {
  *matches_empty = false;
  if (!Available()) return "Vectorscan does not run on this processor";
  const Form form = FormOf(pattern, caseless, false);
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile(form.expression.c_str(), form.flags, form.leftmost ? kModeWithStarts : kMode,
                 vectorscan::CompilePlatform(), &db, &error) != HS_SUCCESS) {
    std::string why = error != nullptr && error->message != nullptr ? error->message : "refused";
    hs_free_compile_error(error);
    return why;
  }
  hs_free_database(db);
  *matches_empty = form.empty;
  return std::string();
}

PatternSet::PatternSet() = default;

std::unique_ptr<PatternSet> PatternSet::Create(const TextList& literals, const TextList& patterns,
                                               bool caseless, std::string* error,
                                               bool every_offset) try {
  if (!Available()) {
    *error = "Vectorscan does not run on this processor";
    return nullptr;
  }
  std::unique_ptr<PatternSet> set(new PatternSet());
  set->caseless_ = caseless;
  std::vector<std::string> expressions;
  std::vector<unsigned> flags;
  bool leftmost = false;
  for (const Text& literal : literals) {
    expressions.push_back(Escape(literal));
    flags.push_back(Flags(caseless));
    set->rules_.push_back(StartRule::kLiteral);
    set->lengths_.push_back(literal.size());
    set->locators_.emplace_back();
  }
  for (const Text& pattern : patterns) {
    Form form = FormOf(pattern, caseless, every_offset);
    expressions.push_back(std::move(form.expression));
    flags.push_back(form.flags);
    leftmost = leftmost || form.leftmost;
    set->rules_.push_back(form.empty      ? StartRule::kEmpty
                          : form.leftmost ? StartRule::kLeftmost
                                          : StartRule::kChecked);
    set->lengths_.push_back(0);
    set->locators_.push_back(std::make_unique<Locator>());
    set->locators_.back()->pattern = pattern;
  }
  if (expressions.empty() || expressions.size() > UINT_MAX) {
    *error = "no pattern";
    return nullptr;
  }
  set->db_ = std::make_unique<Database>();
  set->db_->db = CompileStream(expressions, flags, leftmost ? kModeWithStarts : kMode, error);
  if (set->db_->db == nullptr) return nullptr;
  set->id_ = next_database_id.fetch_add(1, std::memory_order_relaxed);
  set->reports_starts_ = !literals.empty() || leftmost;
  set->every_offset_ = every_offset;
  set->literals_ = literals;
  set->patterns_ = patterns;
  return set;
} catch (const std::bad_alloc&) {
  *error = "out of memory";
  return nullptr;
}

PatternSet::~PatternSet() = default;

uint64_t PatternSet::StartOf(unsigned id, uint64_t from, uint64_t to) const {
  if (id >= rules_.size()) return PatternScan::kCounted;
  switch (rules_[id]) {
    case StartRule::kLiteral:
      return to - lengths_[id];
    case StartRule::kLeftmost:
      return from;
    case StartRule::kChecked:
    case StartRule::kEmpty:
      break;
  }
  return PatternScan::kCounted;
}

namespace {

// Every match of a block database over text, to on_match (which returns true to stop), with
// scratch already sized for it.
template <typename OnMatch>
void ScanBlock(hs_database_t* db, hs_scratch_t* scratch, std::string_view text, OnMatch on_match) {
  auto call = [](unsigned, unsigned long long from, unsigned long long to, unsigned,
                 void* context) { return (*static_cast<OnMatch*>(context))(from, to) ? 1 : 0; };
  // Vectorscan takes at most UINT_MAX bytes a block: longer texts are cut there.
  const unsigned n = text.size() > UINT_MAX ? UINT_MAX : static_cast<unsigned>(text.size());
  vectorscan::Scan(db, text.data(), n, scratch, call, &on_match);
}

struct Scratch {
  hs_scratch_t* scratch = nullptr;
  ~Scratch() { hs_free_scratch(scratch); }
};

}  // namespace

// The earliest start p with starts[p] of a match of pattern id, or UINT64_MAX when there is none.
uint64_t PatternSet::Locate(unsigned id, std::string_view text,
                            const std::vector<bool>& starts) const {
  Locator& locator = *locators_[id];
  std::call_once(locator.made, [&] {
    const unsigned flags = Flags(caseless_);
    locator.leftmost = CompileBlock(locator.pattern, flags | HS_FLAG_SOM_LEFTMOST);
    locator.anchored = CompileBlock(kAfterOneBytePrefix + locator.pattern + ")", flags);
  });
  Scratch leftmost;
  Scratch anchored;
  if (locator.leftmost == nullptr ||
      hs_alloc_scratch(locator.leftmost, &leftmost.scratch) != HS_SUCCESS ||
      (locator.anchored != nullptr &&
       hs_alloc_scratch(locator.anchored, &anchored.scratch) != HS_SUCCESS)) {
    return UINT64_MAX;
  }
  auto counts = [&](uint64_t p) { return p < starts.size() ? bool(starts[p]) : true; };
  uint64_t best = UINT64_MAX;
  // Matches whose leftmost start begins no character: a later start with the same end may.
  std::vector<std::pair<uint64_t, uint64_t>> inside;
  ScanBlock(locator.leftmost, leftmost.scratch, text, [&](uint64_t from, uint64_t to) {
    if (counts(from)) {
      best = std::min(best, from);
    } else if (from < best && inside.size() < kMaxStartsTried) {
      inside.emplace_back(from, to);
    }
    return false;
  });
  unsigned tried = 0;
  for (const auto& [from, to] : inside) {
    for (uint64_t c = from + 1; c <= to && c < best; ++c) {
      if (!counts(c)) continue;
      if (locator.anchored == nullptr || ++tried > kMaxStartsTried) {
        best = c;  // the nearest character start: all that can be said cheaply
        break;
      }
      bool found = false;
      ScanBlock(locator.anchored, anchored.scratch, text.substr(c - 1), [&](uint64_t, uint64_t) {
        found = true;
        return true;
      });
      if (found) {
        best = c;
        break;
      }
    }
  }
  return best;
}

bool PatternSet::Decide(std::string_view text, const std::vector<bool>& starts, unsigned* id,
                        uint64_t* start) const {
  // One stream over the text: which ids match at all, and the earliest counted start of those
  // whose matches tell where they start.
  struct Seen {
    const PatternSet* set;
    const std::vector<bool>* starts;
    std::vector<uint64_t> first;  // counted start, or kCounted when unknown yet
    std::vector<bool> matched;
  } seen{this, &starts, std::vector<uint64_t>(rules_.size(), UINT64_MAX),
         std::vector<bool>(rules_.size(), false)};
  hs_scratch_t* scratch = nullptr;
  hs_stream_t* stream = nullptr;
  if (hs_alloc_scratch(db_->db, &scratch) != HS_SUCCESS) return false;
  auto on_match = [](unsigned match_id, unsigned long long from, unsigned long long to, unsigned,
                     void* context) {
    auto* s = static_cast<Seen*>(context);
    if (match_id >= s->first.size()) return 0;
    const uint64_t begin = s->set->StartOf(match_id, from, to);
    if (begin == PatternScan::kCounted) {
      s->matched[match_id] = true;
    } else if (begin < s->first[match_id] &&
               (begin < s->starts->size() ? bool((*s->starts)[begin]) : true)) {
      s->first[match_id] = begin;
      s->matched[match_id] = true;
    }
    return 0;  // every match: a later one may start earlier
  };
  if (vectorscan::OpenStream(db_->db, &stream) == HS_SUCCESS) {
    std::string_view rest = text;
    while (!rest.empty()) {
      const unsigned piece = rest.size() > UINT_MAX ? UINT_MAX : static_cast<unsigned>(rest.size());
      if (vectorscan::ScanStream(stream, rest.data(), piece, scratch, on_match, &seen) !=
          HS_SUCCESS) {
        break;
      }
      rest.remove_prefix(piece);
    }
    vectorscan::CloseStream(stream, scratch, on_match, &seen);
  }
  hs_free_scratch(scratch);
  for (unsigned i = 0; i < rules_.size(); ++i) {
    if (!seen.matched[i]) continue;
    uint64_t at = seen.first[i];
    if (rules_[i] == StartRule::kEmpty) at = 0;
    if (rules_[i] == StartRule::kChecked) at = Locate(i, text, starts);
    if (at == UINT64_MAX) continue;
    *id = i;
    *start = at;
    return true;
  }
  return false;
}

struct PatternScan::State {
  hs_scratch_t* scratch = nullptr;
  uint64_t sized_for = 0;
  const PatternSet* set = nullptr;
  hs_stream_t* stream = nullptr;
  ~State() {
    if (stream != nullptr) vectorscan::CloseStream(stream, scratch, nullptr, nullptr);
    hs_free_scratch(scratch);
  }
};

struct PatternScan::Callback {
  const PatternSet* set;
  PatternScan::Accept accept;
  void* context;
  bool found;
};

int PatternScan::OnMatch(unsigned id, unsigned long long from, unsigned long long to,
                         unsigned /*flags*/, void* context) {
  auto* call = static_cast<PatternScan::Callback*>(context);
  if (!call->accept(call->context, id, call->set->StartOf(id, from, to))) return 0;
  call->found = true;
  return 1;  // stop the scan
}

PatternScan::PatternScan() = default;
PatternScan::~PatternScan() = default;

bool PatternScan::Open(const PatternSet& set) {
  Drop();
  try {
    if (!state_) state_ = std::make_unique<State>();
  } catch (const std::bad_alloc&) {
    return false;
  }
  State& s = *state_;
  if (s.sized_for != set.id_) {
    if (hs_alloc_scratch(set.db_->db, &s.scratch) != HS_SUCCESS) {
      s.sized_for = 0;  // a failed resize may have freed the old scratch
      return false;
    }
    s.sized_for = set.id_;
  }
  s.set = &set;
  return vectorscan::OpenStream(set.db_->db, &s.stream) == HS_SUCCESS;
}

SearchResult PatternScan::Feed(const char* data, size_t n, Accept accept, void* context) {
  if (!state_ || state_->stream == nullptr) return SearchResult::kNoMemory;
  Callback call{state_->set, accept, context, false};
  while (n > 0) {
    const unsigned piece = n > UINT_MAX ? UINT_MAX : static_cast<unsigned>(n);
    const hs_error_t status =
        vectorscan::ScanStream(state_->stream, data, piece, state_->scratch, &OnMatch, &call);
    if (call.found) return SearchResult::kFound;
    if (status != HS_SUCCESS) return SearchResult::kNoMemory;
    data += piece;
    n -= piece;
  }
  return SearchResult::kNotFound;
}

SearchResult PatternScan::Close(Accept accept, void* context) {
  if (!state_ || state_->stream == nullptr) return SearchResult::kNoMemory;
  Callback call{state_->set, accept, context, false};
  const hs_error_t status =
      vectorscan::CloseStream(state_->stream, state_->scratch, &OnMatch, &call);
  state_->stream = nullptr;
  if (call.found) return SearchResult::kFound;
  return status == HS_SUCCESS ? SearchResult::kNotFound : SearchResult::kNoMemory;
}

void PatternScan::Drop() {
  if (!state_ || state_->stream == nullptr) return;
  vectorscan::CloseStream(state_->stream, state_->scratch, nullptr, nullptr);
  state_->stream = nullptr;
}

#else  // no Vectorscan in this build

struct PatternSet::Database {};
struct PatternSet::Locator {};
struct PatternScan::State {};

namespace {
constexpr char kNoVectorscan[] = "this build has no Vectorscan, which regular expressions need";
}  // namespace

bool PatternSet::Available() { return false; }

std::string PatternSet::Check(const std::string&, bool, bool* matches_empty) {
  *matches_empty = false;
  return kNoVectorscan;
}

std::unique_ptr<PatternSet> PatternSet::Create(const TextList&, const TextList&, bool,
                                               std::string* error, bool) {
  *error = kNoVectorscan;
  return nullptr;
}

PatternSet::PatternSet() = default;
PatternSet::~PatternSet() = default;
uint64_t PatternSet::StartOf(unsigned, uint64_t, uint64_t) const { return 0; }
uint64_t PatternSet::Locate(unsigned, std::string_view, const std::vector<bool>&) const {
  return UINT64_MAX;
}
bool PatternSet::Decide(std::string_view, const std::vector<bool>&, unsigned*, uint64_t*) const {
  return false;
}
int PatternScan::OnMatch(unsigned, unsigned long long, unsigned long long, unsigned, void*) {
  return 0;
}
PatternScan::PatternScan() = default;
PatternScan::~PatternScan() = default;
bool PatternScan::Open(const PatternSet&) { return false; }
SearchResult PatternScan::Feed(const char*, size_t, Accept, void*) {
  return SearchResult::kNoMemory;
}
SearchResult PatternScan::Close(Accept, void*) { return SearchResult::kNoMemory; }
void PatternScan::Drop() {}

#endif

}  // namespace quarnel
