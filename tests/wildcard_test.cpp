// Name matching against file-name patterns, as the Windows directory search does it.
#include "engine/base/wildcard.h"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

TEST(Wildcard, Patterns) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"", "", true},
      {"", "a", false},
      {"a", "", false},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abc", "ABC", false},  // bytes match exactly
      {"abc", "abcd", false},
      {"?", "", false},
      {"?", "a", true},
      {"?", "ab", false},
      {"a?c", "a.c", true},
      {"??", "\xB0\xA1", true},  // '?' is one byte, not one character
      {"*", "", true},
      {"*", "x.php", true},
      {"*.*", "", true},
      {"*.*", "noext", true},  // the Windows rule: a name without a dot matches too
      {"*.*", "x.php", true},
      {"**", "abc", true},
      {"*.php", "x.php", true},
      {"*.php", ".php", true},
      {"*.php", "x.php.txt", false},
      {"*.php", "x.phpx", false},
      {"a*", "a", true},
      {"a*", "ba", false},
      {"*a", "bba", true},
      {"*ab", "aab", true},          // the star has to give back a byte
      {"*ab*cd", "abxabycd", true},  // and more than once
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"a*?c", "ac", false},
      {"a*?c", "abc", true},
      {"*?*", "", false},
      {"*x*", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match)
        << "pattern '" << c.pattern << "' name '" << c.name << "'";
  }
}

}  // namespace
}  // namespace quarnel
