/*
 * Reads a rule file line by line into Rule records: a line starting at the margin with "rule ID"
 * opens a rule, and indented "KEY: VALUE" lines fill it in. The rule is checked and appended when
 * the next "rule ID" line starts or when End is called. Parser holds one pending rule, the running
 * line number, and a map from every id seen to where it was given. That map is seeded with the ids
 * already in the list, so a repeated id is refused across files too. ParseRuleFile runs the parser
 * over a copy of the caller's list and replaces the list only when every line and the final check
 * pass.
 */
#include "engine/detect/rule_file.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include "engine/base/text.h"

namespace quarnel {
namespace {

// Horizontal white space only; these bytes decide both indentation and what trimming removes.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The rule being read, with the lines its keys stood on.
struct PendingRule {
  Rule rule;
  // The "rule ID" line, where Finish reports a rule left without describe: or pattern:.
  size_t line = 0;
  // The need: line, 0 while none was given; numbering starts at 1, so 0 never names a real line
  // and also serves as the seen flag.
  size_t need_line = 0;
  bool has_on = false;
  bool has_describe = false;
};

class Parser {
 public:
  // name and *rules are held by reference and must outlive the parser; ids_ starts with every id
  // the list already holds, with its place, so a repeat names where it first stood.
  Parser(const std::string& name, std::vector<Rule>* rules) : name_(name), rules_(*rules) {
    for (const Rule& rule : rules_) ids_.emplace(rule.id, rule.where);
  }

  // One line; false, with error() set, when it is at fault.
  bool Line(std::string_view line) {
    // Counted before any check, so blank, comment and faulty lines all count and messages give the
    // file's own line numbers from 1.
    ++number_;
    if (line.find('\0') != std::string_view::npos) return Fail("a zero byte");
    const std::string_view text = TrimRight(TrimLeft(line));
    // '#' is tested after trimming, so an indented comment is a comment too, not a key line.
    if (text.empty() || text.front() == '#') return true;
    // Indentation is judged on the untrimmed line: a blank first byte makes a key line, anything
    // else must open a rule; line is nonempty here because text is.
    if (IsBlank(line.front())) return Key(text);
    return Start(text);
  }

  // The file has ended.
  bool End() { return Finish(); }

  const std::string& error() const { return error_; }

 private:
  std::string Where(size_t line) const { return name_ + ":" + std::to_string(line); }

  bool Fail(const std::string& what) { return FailAt(number_, what); }
  // Finish uses this to point at a rule's own line or its need: line rather than the line being
  // read.
  bool FailAt(size_t line, const std::string& what) {
    error_ = Where(line) + ": " + what;
    return false;
  }

  // "rule ID" begins the next rule.
  bool Start(std::string_view text) {
    // Needs "rule" followed by a blank: "rule" alone and "rules x" are refused; the size test
    // keeps text[4] in range.
    if (!text.starts_with("rule") || text.size() < 5 || !IsBlank(text[4])) {
      return Fail("expected \"rule ID\", or an indented \"KEY: VALUE\" line of a rule");
    }
    // The previous rule is closed first, so its faults are reported before any fault of this line.
    if (!Finish()) return false;
    const std::string id(TrimLeft(text.substr(4)));
    if (!IsRuleId(id)) {
      return Fail("'" + id + "' is not a rule id (a-z 0-9 first, then a-z 0-9 . _ -)");
    }
    if (const auto seen = ids_.find(id); seen != ids_.end()) {
      return Fail("rule " + id + " is given again (first at " + seen->second + ")");
    }
    // The id is taken at once, though the rule may still fail in Finish; a failure ends the whole
    // parse anyway.
    ids_.emplace(id, Where(number_));
    pending_.emplace();
    pending_->rule.id = id;
    pending_->rule.where = Where(number_);
    pending_->line = number_;
    return true;
  }

  // "KEY: VALUE" within a rule.
  bool Key(std::string_view text) {
    if (!pending_) return Fail("an indented line before the first \"rule ID\"");
    // The first colon splits, so a value may hold colons: "pattern: (?:a|b)" gives key "pattern"
    // and value "(?:a|b)".
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return Fail("expected \"KEY: VALUE\"");
    const std::string_view key = TrimRight(text.substr(0, colon));
    const std::string_view value = TrimLeft(text.substr(colon + 1));
    if (key == "pattern") return Pattern(value);
    if (key == "describe") return Describe(value);
    if (key == "need") return Need(value);
    if (key == "on") return On(value);
    return Fail("unknown key '" + std::string(key) + "' (describe, pattern, need, on)");
  }

  bool Pattern(std::string_view value) {
    if (value.empty()) return Fail("an empty pattern");
    Rule& rule = pending_->rule;
    // Only exact repeats are refused; pattern_where stays parallel to patterns, so the earlier
    // copy's place can be named.
    const auto same = std::find(rule.patterns.begin(), rule.patterns.end(), value);
    if (same != rule.patterns.end()) {
      return Fail("the same pattern as " + rule.pattern_where[same - rule.patterns.begin()]);
    }
    rule.patterns.emplace_back(value);
    rule.pattern_where.push_back(Where(number_));
    return true;
  }

  bool Describe(std::string_view value) {
    if (pending_->has_describe) return Fail("a second describe:");
    if (value.empty()) return Fail("an empty describe:");
    pending_->rule.description = std::string(value);
    pending_->has_describe = true;
    return true;
  }

  bool Need(std::string_view value) {
    if (pending_->need_line != 0) return Fail("a second need:");
    size_t n = 0;
    const char* end = value.data() + value.size();
    // from_chars takes digits only: "+2", "2x", "-1" and values beyond size_t are refused, and "0"
    // by the test after it.
    const auto [stop, error] = std::from_chars(value.data(), end, n);
    if (error != std::errc() || stop != end || n == 0) {
      return Fail("need: '" + std::string(value) + "' is not a number from 1");
    }
    // Whether need exceeds the pattern count waits for Finish, since pattern: lines may come after
    // need:.
    pending_->rule.need = n;
    pending_->need_line = number_;
    return true;
  }

  bool On(std::string_view value) {
    if (pending_->has_on) return Fail("a second on:");
    if (value == "view") {
      pending_->rule.target = RuleTarget::kView;
    } else if (value == "raw") {
      pending_->rule.target = RuleTarget::kRaw;
    } else {
      return Fail("on: '" + std::string(value) + "' is neither view nor raw");
    }
    pending_->has_on = true;
    return true;
  }

  // The rule read so far is complete: it joins the list when it is whole.
  bool Finish() {
    // Nothing to close when the first rule opens or when the file held no rule.
    if (!pending_) return true;
    PendingRule& p = *pending_;
    const std::string& id = p.rule.id;
    if (!p.has_describe) return FailAt(p.line, "rule " + id + " has no describe: line");
    if (p.rule.patterns.empty()) return FailAt(p.line, "rule " + id + " has no pattern");
    // need is 0 when absent, which always passes; need: 3 with two patterns gives "need: 3, but
    // rule X has 2 patterns", reported at the need: line.
    if (p.rule.need > p.rule.patterns.size()) {
      return FailAt(p.need_line, "need: " + std::to_string(p.rule.need) + ", but rule " + id +
                                     " has " + std::to_string(p.rule.patterns.size()) +
                                     (p.rule.patterns.size() == 1 ? " pattern" : " patterns"));
    }
    // Moved out, then the pending rule is cleared, so a later Start or End has nothing to close
    // twice.
    rules_.push_back(std::move(p.rule));
    pending_.reset();
    return true;
  }

  const std::string& name_;
  std::vector<Rule>& rules_;
  std::map<std::string, std::string> ids_;  // id -> where it was given
  std::optional<PendingRule> pending_;
  size_t number_ = 0;
  std::string error_;
};

// A first byte must be a lower-case letter or digit; later bytes may also be '.', '_' or '-'.
bool IsIdByte(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (!first && (c == '.' || c == '_' || c == '-'));
}

}  // namespace

bool IsRuleId(std::string_view id) {
  // The first byte is checked strictly, then every byte, the first included, against the looser
  // test.
  if (id.empty() || !IsIdByte(id.front(), true)) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return IsIdByte(c, false); });
}

bool ParseRuleFile(std::string_view bytes, const std::string& name, std::vector<Rule>* rules,
                   std::string* error) {
  // A file's rules join the list only when the whole file is good.
  std::vector<Rule> read = *rules;
  Parser parser(name, &read);
  // End closes the last rule and runs only when ForEachLine returned true.
  const bool good = ForEachLine(bytes, LineEnd::kAnyNewline,
                                [&](std::string_view line) { return parser.Line(line); }) &&
                    parser.End();
  if (!good) {
    *error = parser.error();
    return false;
  }
  *rules = std::move(read);
  return true;
}

}  // namespace quarnel
