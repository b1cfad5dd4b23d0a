// A build with neither Vectorscan nor Boost.Regex searches no rules: every call says so.
#include "engine/detect/pattern_engine.h"

namespace quarnel {

struct PatternScratch::State {};

PatternScratch::PatternScratch() = default;
PatternScratch::~PatternScratch() = default;

namespace {
constexpr char kNoEngine[] = "this build has neither Vectorscan nor Boost.Regex, which rules need";
}  // namespace

bool PatternEngineAvailable(std::string* why) {
  *why = kNoEngine;
  return false;
}

std::string PatternEngineStamp() { return "none"; }

std::unique_ptr<PatternFinder> CompilePatterns(const std::vector<PatternEntry>& entries,
                                               std::string* error, size_t* refused) {
  *refused = entries.size();
  *error = kNoEngine;
  return nullptr;
}

std::unique_ptr<PatternFinder> RestorePatterns(const std::vector<PatternEntry>&, std::string_view) {
  return nullptr;
}

}  // namespace quarnel
