// The drop object's rules, shared by both windows: which kinds of dragged data it takes, which
// effect a drag shows for the held keys, and the text a drop of files hands on. Each window maps
// its toolkit's own types (DROPEFFECT_* and MK_*, Qt::DropAction and Qt's modifiers) to these.
#ifndef QUARNEL_UI_COMMON_DROP_RULES_H_
#define QUARNEL_UI_COMMON_DROP_RULES_H_

#include "engine/base/text.h"

namespace quarnel::ui {

// The kinds of dragged data a drop object accepts.
struct DropSettings {
  bool accept_text = false;   // plain text
  bool accept_html = false;   // an HTML fragment
  bool accept_url = false;    // URLs that are not local files
  bool accept_files = false;  // files and folders, as a file manager drags them
};

// 拖放对象1's settings: text, HTML and files, no URLs.
inline constexpr DropSettings kDropObjectSettings = {
    .accept_text = true, .accept_html = true, .accept_url = false, .accept_files = true};

// Drag effects as bits: a source allows an OR of them, the target shows one or none.
enum DropEffect : unsigned {
  kDropNone = 0,
  kDropCopy = 1 << 0,
  kDropMove = 1 << 1,
  kDropLink = 1 << 2,
};

// The only keys that count for the effect.
struct DropKeys {
  bool ctrl = false;
  bool shift = false;
};

// The effect of an accepted drag: no key held, the first allowed of copy, move and link; Ctrl,
// copy; Shift, move; both, none. Ctrl or Shift alone gives none when its effect is not allowed.
DropEffect DropEffectFor(DropKeys keys, unsigned allowed);

// A toolkit's own bit for each effect; none is 0.
struct EffectBits {
  unsigned copy;
  unsigned move;
  unsigned link;
};

// The same in a toolkit's bits: allowed is an OR of them, the result one of them or 0.
unsigned DropEffectFor(DropKeys keys, unsigned allowed, const EffectBits& bits);

// The text of a drop of files: one path alone as it is; several, each followed by "\r\n"; none,
// the empty text.
Text DroppedPathsText(const TextList& paths);

}  // namespace quarnel::ui

#endif  // QUARNEL_UI_COMMON_DROP_RULES_H_
