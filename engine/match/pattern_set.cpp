#include "engine/match/pattern_set.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <new>
#include <vector>

#ifdef QUARNEL_HAVE_VECTORSCAN
#include <hs.h>
#endif

namespace quarnel {

#ifdef QUARNEL_HAVE_VECTORSCAN

namespace {

// Streaming, so that chunk ends hide no match; start offsets of any size, since a match may begin
// chunks before it ends.
constexpr unsigned kMode = HS_MODE_STREAM | HS_MODE_SOM_HORIZON_LARGE;

constexpr unsigned kBaseFlags = HS_FLAG_MULTILINE | HS_FLAG_ALLOWEMPTY;

// "^" and "$" at line ends, as grep and ripgrep read a pattern. A pattern that can match the
// empty text (the check warns of it) matches at offset 0 of every text, as the empty line does:
// Vectorscan gives no start offsets for such a pattern, and needs none, every match then counting
// from offset 0.
unsigned PatternFlags(const std::string& pattern, bool caseless) {
  const unsigned flags = kBaseFlags | (caseless ? HS_FLAG_CASELESS : 0u);
  hs_expr_info_t* info = nullptr;
  hs_compile_error_t* error = nullptr;
  bool empty = false;
  if (hs_expression_info(pattern.c_str(), flags, &info, &error) == HS_SUCCESS) {
    empty = info->min_width == 0;
    free(info);  // Vectorscan allocates it with the C allocator
  } else {
    hs_free_compile_error(error);
  }
  return empty ? flags : flags | HS_FLAG_SOM_LEFTMOST;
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

}  // namespace

struct PatternSet::Database {
  hs_database_t* db = nullptr;
  ~Database() { hs_free_database(db); }
};

bool PatternSet::Available() { return hs_valid_platform() == HS_SUCCESS; }

std::string PatternSet::Check(const std::string& pattern, bool caseless, bool* matches_empty) {
  *matches_empty = false;
  if (!Available()) return "Vectorscan does not run on this processor";
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  const unsigned flags = PatternFlags(pattern, caseless);
  if (hs_compile(pattern.c_str(), flags, kMode, nullptr, &db, &error) != HS_SUCCESS) {
    std::string why = error != nullptr && error->message != nullptr ? error->message : "refused";
    hs_free_compile_error(error);
    return why;
  }
  hs_free_database(db);
  *matches_empty = (flags & HS_FLAG_SOM_LEFTMOST) == 0;
  return std::string();
}

std::unique_ptr<PatternSet> PatternSet::Create(const TextList& literals, const TextList& patterns,
                                               bool caseless, std::string* error) try {
  if (!Available()) {
    *error = "Vectorscan does not run on this processor";
    return nullptr;
  }
  std::vector<std::string> expressions;
  std::vector<unsigned> flags;
  for (const Text& literal : literals) {
    expressions.push_back(Escape(literal));
    flags.push_back(HS_FLAG_SOM_LEFTMOST | (caseless ? HS_FLAG_CASELESS : 0u));
  }
  for (const Text& pattern : patterns) {
    expressions.push_back(pattern);
    flags.push_back(PatternFlags(pattern, caseless));
  }
  if (expressions.empty() || expressions.size() > UINT_MAX) {
    *error = "no pattern";
    return nullptr;
  }
  std::vector<const char*> pointers;
  std::vector<unsigned> ids;
  for (size_t i = 0; i < expressions.size(); ++i) {
    pointers.push_back(expressions[i].c_str());
    ids.push_back(static_cast<unsigned>(i));
  }
  std::unique_ptr<PatternSet> set(new PatternSet());
  set->db_ = std::make_unique<Database>();
  hs_compile_error_t* compile_error = nullptr;
  if (hs_compile_multi(pointers.data(), flags.data(), ids.data(),
                       static_cast<unsigned>(pointers.size()), kMode, nullptr, &set->db_->db,
                       &compile_error) != HS_SUCCESS) {
    *error = compile_error != nullptr && compile_error->message != nullptr ? compile_error->message
                                                                           : "refused";
    hs_free_compile_error(compile_error);
    return nullptr;
  }
  set->id_ = next_database_id.fetch_add(1, std::memory_order_relaxed);
  return set;
} catch (const std::bad_alloc&) {
  *error = "out of memory";
  return nullptr;
}

PatternSet::~PatternSet() = default;

struct PatternScan::State {
  hs_scratch_t* scratch = nullptr;
  uint64_t sized_for = 0;
  const PatternSet* set = nullptr;
  hs_stream_t* stream = nullptr;
  ~State() {
    if (stream != nullptr) hs_close_stream(stream, scratch, nullptr, nullptr);
    hs_free_scratch(scratch);
  }
};

namespace {

struct Callback {
  PatternScan::Accept accept;
  void* context;
  bool found;
};

int OnMatch(unsigned int id, unsigned long long from, unsigned long long /*to*/,
            unsigned int /*flags*/, void* context) {
  auto* call = static_cast<Callback*>(context);
  if (!call->accept(call->context, id, from)) return 0;
  call->found = true;
  return 1;  // stop the scan
}

}  // namespace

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
  return hs_open_stream(set.db_->db, 0, &s.stream) == HS_SUCCESS;
}

SearchResult PatternScan::Feed(const char* data, size_t n, Accept accept, void* context) {
  if (!state_ || state_->stream == nullptr) return SearchResult::kNoMemory;
  Callback call{accept, context, false};
  while (n > 0) {
    const unsigned piece = n > UINT_MAX ? UINT_MAX : static_cast<unsigned>(n);
    const hs_error_t status =
        hs_scan_stream(state_->stream, data, piece, 0, state_->scratch, &OnMatch, &call);
    if (call.found) return SearchResult::kFound;
    if (status != HS_SUCCESS) return SearchResult::kNoMemory;
    data += piece;
    n -= piece;
  }
  return SearchResult::kNotFound;
}

SearchResult PatternScan::Close(Accept accept, void* context) {
  if (!state_ || state_->stream == nullptr) return SearchResult::kNoMemory;
  Callback call{accept, context, false};
  const hs_error_t status = hs_close_stream(state_->stream, state_->scratch, &OnMatch, &call);
  state_->stream = nullptr;
  if (call.found) return SearchResult::kFound;
  return status == HS_SUCCESS ? SearchResult::kNotFound : SearchResult::kNoMemory;
}

void PatternScan::Drop() {
  if (!state_ || state_->stream == nullptr) return;
  hs_close_stream(state_->stream, state_->scratch, nullptr, nullptr);
  state_->stream = nullptr;
}

#else  // no Vectorscan in this build

struct PatternSet::Database {};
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
                                               std::string* error) {
  *error = kNoVectorscan;
  return nullptr;
}

PatternSet::~PatternSet() = default;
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
