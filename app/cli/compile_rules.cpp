// quarnel-compile-rules RULES OUT: compiles a rule file as quarnel-scan --rules does and writes
// the compiled form to OUT, which quarnel-scan then takes instead of compiling, when it lies beside
// the shipped set (RULES + ".db") and fits this Vectorscan and processor. A build step, never
// installed.
#include <iostream>
#include <string>
#include <vector>

#include "engine/detect/rule_set.h"
#include "engine/detect/rule_store.h"
#include "engine/platform/platform.h"

int main(int argc, char** argv) {
  using namespace quarnel;
  if (argc != 3) {
    std::cerr << "usage: quarnel-compile-rules RULES OUT\n";
    return 2;
  }
  Platform& platform = Platform::Default();
  std::vector<Rule> rules;
  std::string error;
  if (!ReadRuleFiles(platform, {RuleFileName{argv[1], false}}, &rules, &error)) {
    std::cerr << "quarnel-compile-rules: " << error << "\n";
    return 1;
  }
  const std::unique_ptr<RuleSet> set = RuleSet::Build(std::move(rules), "", &error);
  if (!set) {
    std::cerr << "quarnel-compile-rules: " << error << "\n";
    return 1;
  }
  set->MakeLocators();
  const std::string compiled = set->Save();
  if (compiled.empty()) {
    std::cerr << "quarnel-compile-rules: this Vectorscan cannot save a compiled set\n";
    return 1;
  }
  const Status written = platform.ReplaceFile(argv[2], compiled);
  if (!written.ok()) {
    std::cerr << "quarnel-compile-rules: " << argv[2] << ": " << written.ToString() << "\n";
    return 1;
  }
  return 0;
}
