// A second view of a PHP file's text, in which the rewrites PHP itself undoes are undone, so that
// one rule sees `"\x73ystem"`, `'sys'.'tem'` and `SyStEm` alike. Built by a tokenizer of our own
// that never runs code and takes time linear in the text's size.
//
// The view of a text:
// - only PHP code: text outside `<?php` / `<?=` / `<?`+space ... `?>` is left out, each `?>` is
//   written as ";" (PHP ends a statement there too) and `<?=` as "echo "; `__halt_compiler();`
//   ends the code;
// - comments (`//`, `#` but not `#[`, `/* */`; a one-line comment ends before `?>`) are left out;
//   whitespace between tokens is left out, except one space where a name, number or variable
//   would run into the name or number before it (`new reflectionfunction`, `return $x`), and
//   between a number and a "." after it (`1 .2`);
// - names (keywords, functions, classes, constants, members after `->` and `::`, casts) are
//   folded to ASCII lower case, as PHP's function names ignore case; variables keep theirs
//   (`$_GET` stays `$_GET`);
// - a string without interpolation (single-quoted, double-quoted, nowdoc, heredoc; with or
//   without a `b` prefix) is written as '...' with its escapes decoded, then "\" and "'" escaped
//   again with "\"; a heredoc or nowdoc loses its closing name's indentation on every line;
//   adjacent such strings joined by "." are one string ('sy'.'st'."em" is 'system'), unless the
//   right one is called, indexed or dereferenced, which binds tighter ('sys'.'tem'($x) stays);
// - a double-quoted string or heredoc with interpolation is written as "...": its plain parts
//   with escapes decoded, then "\" and '"' escaped again and an escaped "$" kept as "\$"; simple
//   variables (`$a`, `$a[0]`, `$a->b`) as they stand; the code in `{$...}` and `${...}` as code;
//   such a heredoc keeps its indentation;
// - `${'_GE'.'T'}`, `${"_POST"}` and `$GLOBALS['_GET']` with literal names are written as the
//   variable they name ($_GET, $_POST);
// - shell commands in backticks are written as they stand.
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
  // Where each run of the view came from: view offset -> raw offset, both ascending. A run
  // follows the raw text byte for byte from its anchor; a new one starts wherever the view
  // leaves something out or writes something else.
  struct Anchor {
    uint64_t view = 0;
    uint64_t raw = 0;
  };
  std::vector<Anchor> anchors;

  // The raw offset of view offset `at`: exact at the start of every token, and inside a token
  // never past the start of the next.
  uint64_t RawOffset(uint64_t at) const;
};

enum class PhpStart {
  kHtml,  // a file: PHP begins at its first open tag
  kCode,  // code handed to eval and its kin: PHP from the first byte (an open tag there is
          // passed over, as decoded code often comes with one)
};

// The view of text; never longer than twice the text plus a little. Without offsets the text is
// the same, but it has no anchors (RawOffset gives 0): most views are only searched, and keeping
// an anchor a token costs a tenth of a scan by the rules.
PhpView BuildPhpView(std::string_view text, PhpStart start = PhpStart::kHtml,
                     bool with_offsets = true);

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_DETECT_PHP_VIEW_H_
