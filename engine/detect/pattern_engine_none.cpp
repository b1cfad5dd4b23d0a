// A build without Vectorscan (the Windows edition) searches no rules: every call says so. A
// Boost.Regex version of pattern_engine.h's few calls would take this file's place.
#include "engine/detect/pattern_engine.h"

namespace quarnel {

struct PatternScratch::State {};

PatternScratch::PatternScratch() = default;
PatternScratch::~PatternScratch() = default;

namespace {
constexpr char kNoEngine[] = "this build has no Vectorscan, which rules need";
}  // namespace

bool PatternEngineAvailable(std::string* why) {
  *why = kNoEngine;
  return false;
}

std::string PatternEngineStamp() { return "none"; }

std::unique_ptr<PatternFinder> CompilePatterns(const std::vector<PatternSpec>& specs,
                                               std::string* error, size_t* refused) {
  *refused = specs.size();
  *error = kNoEngine;
  return nullptr;
}

std::unique_ptr<PatternFinder> RestorePatterns(const std::vector<PatternSpec>&, std::string_view) {
  return nullptr;
}

}  // namespace quarnel
