// The rules' patterns through Vectorscan: one block-mode database a list, each id reported once
// (HS_FLAG_SINGLEMATCH) with no start tracking; where a match starts is asked of databases of
// its pattern alone, compiled on first use or kept with the saved form.
#include <hs.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "engine/detect/pattern_engine.h"
#include "engine/match/vectorscan.h"

namespace quarnel {

struct PatternScratch::State {
  hs_scratch_t* scratch = nullptr;
  // The finders it serves, by a number no other finder ever has: a database's address may come
  // back for another database once the first is freed.
  std::vector<uint64_t> sized_for;
  ~State() { hs_free_scratch(scratch); }
};

PatternScratch::PatternScratch() = default;
PatternScratch::~PatternScratch() = default;

namespace {

constexpr char kNoProcessor[] = "Vectorscan does not run on this processor";

struct Database {
  hs_database_t* db = nullptr;
  ~Database() { hs_free_database(db); }
};

unsigned FlagsOf(const PatternEntry& entry) { return entry.caseless ? HS_FLAG_CASELESS : 0u; }

// Vectorscan takes at most UINT_MAX bytes a block: longer texts are cut there.
unsigned BlockLength(std::string_view text) {
  return text.size() > UINT_MAX ? UINT_MAX : static_cast<unsigned>(text.size());
}

// One expression alone in block mode; null when Vectorscan refuses it.
hs_database_t* CompileOne(const std::string& expression, unsigned flags) {
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile(expression.c_str(), flags, HS_MODE_BLOCK, vectorscan::CompilePlatform(), &db,
                 &error) != HS_SUCCESS) {
    hs_free_compile_error(error);
    return nullptr;
  }
  return db;
}

// db as bytes (empty for none), and back; null when the bytes are not a database.
std::string Serialized(const hs_database_t* db) {
  char* bytes = nullptr;
  size_t size = 0;
  if (db == nullptr || hs_serialize_database(db, &bytes, &size) != HS_SUCCESS) return std::string();
  std::string out(bytes, size);
  free(bytes);  // Vectorscan allocates it with the C allocator
  return out;
}

hs_database_t* Deserialized(std::string_view bytes) {
  hs_database_t* db = nullptr;
  if (bytes.empty() || hs_deserialize_database(bytes.data(), bytes.size(), &db) != HS_SUCCESS) {
    return nullptr;
  }
  return db;
}

// Every match of db over text to on_match(from, to), which returns true to stop.
template <typename OnMatch>
bool ScanAll(const hs_database_t* db, std::string_view text, OnMatch on_match) {
  hs_scratch_t* scratch = nullptr;
  if (hs_alloc_scratch(db, &scratch) != HS_SUCCESS) return false;
  auto call = [](unsigned, unsigned long long from, unsigned long long to, unsigned,
                 void* context) { return (*static_cast<OnMatch*>(context))(from, to) ? 1 : 0; };
  const hs_error_t status = vectorscan::Scan(db, text.empty() ? "" : text.data(), BlockLength(text),
                                             scratch, call, &on_match);
  hs_free_scratch(scratch);
  return status == HS_SUCCESS || status == HS_SCAN_TERMINATED;
}

// Where one pattern's first match is: the match that ends first, at its leftmost start as
// Vectorscan tracks it (or, where that cannot be compiled, the first start from which the
// pattern, anchored, ends there); then from that start to its longest end, as PCRE's greedy
// reading mostly has it.
struct Locator {
  std::once_flag made;
  std::atomic<bool> ready{false};
  std::string_view saved;  // its databases as Save wrote them, or nothing
  Database leftmost;       // the pattern with HS_FLAG_SOM_LEFTMOST
  Database at_start;       // "\A(?:pattern)"
  Database first_end;      // the pattern alone: where its first match ends
  Database after_one;      // "\A[\x00-\xff](?:pattern)": "\b" and "^" see the byte before

  // A match is extended, and its start looked for, this far at most.
  static constexpr uint64_t kReach = 4096;

  void MakeOnce(const PatternEntry& entry) {
    std::call_once(made, [&] {
      if (!Restore()) Make(entry);
      ready = true;
    });
  }

  // The databases, each as a sized piece: after MakeOnce only.
  void Save(std::string* out) const {
    for (const Database* d : {&leftmost, &at_start, &first_end, &after_one}) {
      PutSized(out, Serialized(d->db));
    }
  }

  bool Locate(std::string_view text, MatchSpan* span) const {
    if (!(leftmost.db != nullptr ? First(text, span) : FirstWithoutStarts(text, span))) {
      return false;
    }
    if (at_start.db != nullptr) {
      ScanAll(at_start.db, text.substr(span->start, kReach), [&](uint64_t, uint64_t to) {
        span->end = std::max<uint64_t>(span->end, span->start + to);
        return false;
      });
    }
    return true;
  }

 private:
  // From the saved pieces; false (nothing kept) when there are none or one is not a database.
  bool Restore() {
    std::string_view in = saved;
    Database* const all[] = {&leftmost, &at_start, &first_end, &after_one};
    bool whole = true;
    for (Database* d : all) {
      std::string_view piece;
      whole = whole && TakeSized(&in, &piece);
      if (whole) d->db = Deserialized(piece);
      whole = whole && (d->db != nullptr || piece.empty());
    }
    whole = whole && (leftmost.db != nullptr || first_end.db != nullptr);
    if (!whole) {
      for (Database* d : all) {
        hs_free_database(d->db);
        d->db = nullptr;
      }
    }
    return whole;
  }

  void Make(const PatternEntry& entry) {
    const unsigned flags = FlagsOf(entry);
    leftmost.db = CompileOne(entry.expression, flags | HS_FLAG_SOM_LEFTMOST);
    at_start.db = CompileOne("\\A(?:" + entry.expression + ")", flags);
    if (leftmost.db != nullptr) return;
    first_end.db = CompileOne(entry.expression, flags | HS_FLAG_SINGLEMATCH);
    after_one.db = CompileOne("\\A[\\x00-\\xff](?:" + entry.expression + ")", flags);
  }

  bool First(std::string_view text, MatchSpan* span) const {
    bool found = false;
    // Matches come by their ends: once one ends past the first, no better one follows.
    ScanAll(leftmost.db, text, [&](uint64_t from, uint64_t to) {
      if (found && to > span->end) return true;
      if (!found || to < span->end || from < span->start) *span = {from, to};
      found = true;
      return false;
    });
    return found;
  }

  bool FirstWithoutStarts(std::string_view text, MatchSpan* span) const {
    bool found = false;
    uint64_t end = 0;
    if (first_end.db == nullptr || !ScanAll(first_end.db, text, [&](uint64_t, uint64_t to) {
          end = to;
          found = true;
          return true;
        })) {
      return false;
    }
    if (!found) return false;
    *span = {end, end};
    // Tried from the furthest start on: the first from which the pattern ends there is the
    // leftmost. A match longer than kReach is shown from its end.
    for (uint64_t s = end > kReach ? end - kReach : 0; s < end; ++s) {
      const hs_database_t* db = s == 0 ? at_start.db : after_one.db;
      if (db == nullptr) continue;
      const uint64_t skip = s == 0 ? 0 : 1;
      const std::string_view piece = text.substr(s - skip, end - s + skip);
      bool ends_there = false;
      ScanAll(db, piece, [&](uint64_t, uint64_t to) {
        ends_there = ends_there || to == piece.size();
        return ends_there;
      });
      if (ends_there) {
        span->start = s;
        break;
      }
    }
    return true;
  }
};

class VectorscanFinder final : public PatternFinder {
 public:
  VectorscanFinder(std::vector<PatternEntry> entries, hs_database_t* db)
      : entries_(std::move(entries)), locators_(entries_.size()), serial_(NextSerial()) {
    db_.db = db;
    for (auto& locator : locators_) locator = std::make_unique<Locator>();
  }

  bool Find(std::string_view text, PatternScratch* scratch, Found found,
            void* context) const override {
    if (!scratch->state) {
      try {
        scratch->state = std::make_unique<PatternScratch::State>();
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    PatternScratch::State& s = *scratch->state;
    if (std::find(s.sized_for.begin(), s.sized_for.end(), serial_) == s.sized_for.end()) {
      if (hs_alloc_scratch(db_.db, &s.scratch) != HS_SUCCESS) {
        s.sized_for.clear();  // a failed resize may have freed the old scratch
        return false;
      }
      s.sized_for.push_back(serial_);
    }
    struct Call {
      Found found;
      void* context;
    } call{found, context};
    auto on_match = [](unsigned id, unsigned long long, unsigned long long to, unsigned, void* c) {
      auto* mine = static_cast<Call*>(c);
      return mine->found(mine->context, id, to) ? 1 : 0;
    };
    const hs_error_t status = vectorscan::Scan(db_.db, text.empty() ? "" : text.data(),
                                               BlockLength(text), s.scratch, on_match, &call);
    return status == HS_SUCCESS || status == HS_SCAN_TERMINATED;
  }

  bool Locate(size_t index, std::string_view text, MatchSpan* span) const override {
    if (index >= entries_.size()) return false;
    Locator& locator = *locators_[index];
    locator.MakeOnce(entries_[index]);
    return locator.Locate(text, span);
  }

  void MakeLocators() const override {
    for (size_t i = 0; i < entries_.size(); ++i) locators_[i]->MakeOnce(entries_[i]);
  }

  std::string Save() const override { return Serialized(db_.db); }

  // For each pattern "1" and its locating databases, or "0" where none were made.
  std::string SaveLocators() const override {
    std::string saved;
    for (const auto& locator : locators_) {
      const bool ready = locator->ready;
      saved += ready ? '1' : '0';
      if (ready) locator->Save(&saved);
    }
    return saved;
  }

  bool KeepLocators(std::string_view saved) override {
    std::string_view in = saved;
    for (auto& locator : locators_) {
      if (in.empty()) return false;
      const char made = in.front();
      in.remove_prefix(1);
      if (made == '0') continue;
      const char* const start = in.data();
      for (int k = 0; k < 4; ++k) {
        std::string_view piece;
        if (!TakeSized(&in, &piece)) return false;
      }
      locator->saved = std::string_view(start, static_cast<size_t>(in.data() - start));
    }
    return in.empty();
  }

 private:
  const std::vector<PatternEntry> entries_;
  Database db_;
  std::vector<std::unique_ptr<Locator>> locators_;
  const uint64_t serial_;
  static uint64_t NextSerial() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
  }
};

}  // namespace

bool PatternEngineAvailable(std::string* why) {
  if (hs_valid_platform() == HS_SUCCESS) return true;
  *why = kNoProcessor;
  return false;
}

std::string PatternEngineStamp() {
  hs_platform_info_t platform{};
  if (const hs_platform_info_t* chosen = vectorscan::CompilePlatform()) {
    platform = *chosen;
  } else if (hs_populate_platform(&platform) != HS_SUCCESS) {
    return std::string();
  }
  // The tuning only steers speed: a database for the same features runs anywhere they are.
  return std::string("vectorscan ") + hs_version() + " features " +
         std::to_string(platform.cpu_features);
}

std::unique_ptr<PatternFinder> CompilePatterns(const std::vector<PatternEntry>& entries,
                                               std::string* error, size_t* refused) try {
  *refused = entries.size();
  if (!PatternEngineAvailable(error)) return nullptr;
  if (entries.empty() || entries.size() > UINT_MAX) {
    *error = "no pattern";
    return nullptr;
  }
  std::vector<const char*> expressions;
  std::vector<unsigned> flags;
  std::vector<unsigned> ids;
  for (const PatternEntry& entry : entries) {
    expressions.push_back(entry.expression.c_str());
    flags.push_back(FlagsOf(entry) | HS_FLAG_SINGLEMATCH);
    ids.push_back(entry.id);
  }
  hs_database_t* db = nullptr;
  hs_compile_error_t* compile_error = nullptr;
  if (hs_compile_multi(expressions.data(), flags.data(), ids.data(),
                       static_cast<unsigned>(entries.size()), HS_MODE_BLOCK,
                       vectorscan::CompilePlatform(), &db, &compile_error) != HS_SUCCESS) {
    *error = compile_error != nullptr && compile_error->message != nullptr ? compile_error->message
                                                                           : "refused";
    if (compile_error != nullptr && compile_error->expression >= 0) {
      *refused = static_cast<size_t>(compile_error->expression);
    }
    hs_free_compile_error(compile_error);
    return nullptr;
  }
  return std::make_unique<VectorscanFinder>(entries, db);
} catch (const std::bad_alloc&) {
  *error = "out of memory";
  return nullptr;
}

std::unique_ptr<PatternFinder> RestorePatterns(const std::vector<PatternEntry>& entries,
                                               std::string_view saved) try {
  std::string why;
  if (!PatternEngineAvailable(&why)) return nullptr;
  hs_database_t* db = Deserialized(saved);
  if (db == nullptr) return nullptr;
  auto finder = std::make_unique<VectorscanFinder>(entries, db);
  // A database made for features this processor lacks is refused here, not in a scan.
  PatternScratch probe;
  if (!finder->Find(
          std::string_view(), &probe, [](void*, unsigned, uint64_t) { return true; }, nullptr)) {
    return nullptr;
  }
  return finder;
} catch (const std::bad_alloc&) {
  return nullptr;
}

}  // namespace quarnel
