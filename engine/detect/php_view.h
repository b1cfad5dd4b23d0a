// A second view of a PHP file's text, in which the rewrites PHP itself undoes are undone, so that
// one rule sees `"\x73ystem"`, `'sys'.'tem'` and `SyStEm` alike. Built by a tokenizer of our own
// that never runs code and takes time linear in the text's size.
//
// The view of a text:
// - only PHP code: text outside `<?php` / `<?=` / `<?`+space ... `?>` is left out, and each `?>`
//   is written as ";" (PHP ends a statement there too);
// - comments (`//`, `#` but not `#[`, `/* */`) are left out; whitespace between tokens is left
//   out, except one space between two tokens that would otherwise run together (word bytes on
//   both sides);
// - names (keywords, functions, classes, constants) are folded to ASCII lower case, as PHP's
//   function names ignore case; variables keep theirs (`$_GET` stays `$_GET`);
// - a string without interpolation (single-quoted, double-quoted, nowdoc, heredoc) is written as
//   '...' with its escapes decoded, then "\" and "'" escaped again with "\"; adjacent such
//   strings joined by "." are one string ('sy'.'st'."em" is 'system');
// - a double-quoted string or heredoc with interpolation is written as "..." with its escapes
//   decoded and its variables as they stand;
// - `${'_GE'.'T'}`, `${"_POST"}` and `$GLOBALS['_GET']` with literal names are written as the
//   variable they name ($_GET, $_POST).
// Every other token is written as it stands.
#ifndef QUARNEL_ENGINE_DETECT_PHP_VIEW_H_
#define QUARNEL_ENGINE_DETECT_PHP_VIEW_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

// Whether the text holds a PHP open tag: "<?php" (any case) followed by white space or the
// text's end, "<?=", or "<?" followed by white space.
bool HoldsPhpOpenTag(std::string_view text);

struct PhpView {
  std::string text;
  // Where each run of the view came from: view offset -> raw offset, ascending in view offset.
  struct Anchor {
    uint64_t view = 0;
    uint64_t raw = 0;
  };
  std::vector<Anchor> anchors;

  // The raw offset of the token that view offset `at` belongs to.
  uint64_t RawOffset(uint64_t at) const;
};

enum class PhpStart {
  kHtml,  // a file: PHP begins at its first open tag
  kCode,  // code handed to eval and its kin: PHP from the first byte
};

// The view of text; never longer than twice the text plus a little.
PhpView BuildPhpView(std::string_view text, PhpStart start = PhpStart::kHtml);

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_DETECT_PHP_VIEW_H_
