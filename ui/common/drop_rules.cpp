#include "ui/common/drop_rules.h"

namespace quarnel::ui {

DropEffect DropEffectFor(DropKeys keys, unsigned allowed) {
  const auto if_allowed = [allowed](DropEffect effect) {
    return (allowed & effect) != 0 ? effect : kDropNone;
  };
  if (keys.ctrl && keys.shift) return kDropNone;
  if (keys.ctrl) return if_allowed(kDropCopy);
  if (keys.shift) return if_allowed(kDropMove);
  for (const DropEffect effect : {kDropCopy, kDropMove, kDropLink}) {
    if ((allowed & effect) != 0) return effect;
  }
  return kDropNone;
}

unsigned DropEffectFor(DropKeys keys, unsigned allowed, const EffectBits& bits) {
  const unsigned effects = ((allowed & bits.copy) != 0 ? kDropCopy : kDropNone) |
                           ((allowed & bits.move) != 0 ? kDropMove : kDropNone) |
                           ((allowed & bits.link) != 0 ? kDropLink : kDropNone);
  switch (DropEffectFor(keys, effects)) {
    case kDropCopy:
      return bits.copy;
    case kDropMove:
      return bits.move;
    case kDropLink:
      return bits.link;
    case kDropNone:
      break;
  }
  return 0;
}

Text DroppedPathsText(const TextList& paths) {
  if (paths.size() == 1) return paths.front();
  Text text;
  for (const Text& path : paths) text += ConcatText({path, kLineBreak});
  return text;
}

}  // namespace quarnel::ui
