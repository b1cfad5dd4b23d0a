// Rule files: named groups of regular expressions that look at a PHP file's view (php_view.h), its
// decoded layers (decode_layers.h) or its raw bytes.
//
//   # a comment; blank lines are left out
//   rule php.eval-request
//     describe: request data reaches eval or assert
//     pattern: \b(?:eval|assert)\([^;]*\$_(?:GET|POST|REQUEST|COOKIE)\b
//     pattern: ...     (more: the rule matches when any one does)
//     need: 2          (a scoring rule: at least 2 of its distinct patterns in one text)
//     on: raw          (the file's own bytes; "view", the default: the view and each layer's)
//
// A rule's lines are indented; its keys are describe (one, required), pattern (one or more), need
// and on (at most one each). A value runs from after the ':' and its spaces to the line's end,
// trailing white space left out (a pattern that must end in a space says so: "\x20", "[ ]").
#ifndef QUARNEL_ENGINE_DETECT_RULE_FILE_H_
#define QUARNEL_ENGINE_DETECT_RULE_FILE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

// What a rule's patterns are searched in.
enum class RuleTarget {
  kView,  // the file's PHP view, and each decoded layer's
  kRaw,   // the file's bytes as they are
};

struct Rule {
  std::string id;
  std::string description;
  std::vector<std::string> patterns;
  // 0: the rule matches when any pattern does. N: when at least N distinct patterns match in one
  // text (1 <= N <= patterns.size()).
  size_t need = 0;
  RuleTarget target = RuleTarget::kView;
  // Where it was written, for messages: "php.rules:12", one for the rule and one per pattern.
  std::string where;
  std::vector<std::string> pattern_where;
};

// Reads a rule file's bytes and appends its rules to *rules; name is how messages call the file.
// False at the first fault, *error saying "NAME:LINE: what is wrong". An id must not be one that
// *rules holds already, so that several files read in turn make one set with unique ids.
bool ParseRuleFile(std::string_view bytes, const std::string& name, std::vector<Rule>* rules,
                   std::string* error);

// Whether id is a well-formed rule id: [a-z0-9][a-z0-9._-]*.
bool IsRuleId(std::string_view id);

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_DETECT_RULE_FILE_H_
