// What a PHP file's view (php_view.h) and its decoded layers (decode_layers.h) may hold that the
// file's bytes do not, for the raw prefilter of a rule set (rule_set.h): a file whose bytes hold
// none of it, nor the words a view rule needs, has no view or layer that a view rule matches.
//
// Every word of a view stands whole in the file's bytes (ASCII letters in either case), with what
// bounds it, unless the view made it: from a string escape that spells a word byte, from constant
// strings joined by ".", or by decoding a layer. These are looked for as a superset: whatever is
// unsure counts as found.
#ifndef QUARNEL_ENGINE_DETECT_VIEW_REWRITES_H_
#define QUARNEL_ENGINE_DETECT_VIEW_REWRITES_H_

#include <string>
#include <string_view>

#include "engine/detect/required_words.h"

namespace quarnel {

// Patterns (Vectorscan's syntax, searched in either case) for what makes words the bytes do not
// hold: the words DecodeLayers needs before it decodes anything (decode_layers.cpp's clues), and
// a string escape that spells a word byte ("\x65", "\145", "\u{65}").
inline constexpr const char* kViewRewrites[] = {
    "64_decode|gzinflate|gzuncompress|gzdecode|urldecode|uudecode|rot13|strrev|hex2bin|data:",
    R"(\\(?:x[3-7][0-9a-f]|[0-7]{2,3}|u\{))",
};

// Whether a word byte, the end of a string, ".", and a string that starts with a word byte follow
// each other (white space, comments, parentheses and empty strings between them): the view
// writes such strings as one ('sy'.'stem' is 'system'), and a word may run across the join. A
// heredoc on either side may be joined too.
bool JoinsAWord(std::string_view raw);

// The pattern that finds word in a file's bytes wherever the view may hold it with its bounds.
std::string RawWordExpression(const RequiredWord& word);

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_DETECT_VIEW_REWRITES_H_
