// The drop object's rules that both windows follow: the effect a drag shows for the held keys and
// the effects its source allows, and the text a drop of files hands on.
#include "ui/common/drop_rules.h"

#include <gtest/gtest.h>

namespace quarnel::ui {
namespace {

TEST(DropRules, EffectForHeldKeysAndAllowedEffects) {
  constexpr unsigned kAll = kDropCopy | kDropMove | kDropLink;
  constexpr DropKeys kNoKey = {}, kCtrl = {.ctrl = true}, kShift = {.shift = true},
                     kBoth = {.ctrl = true, .shift = true};
  struct Case {
    DropKeys keys;
    unsigned allowed;
    DropEffect effect;
  };
  const Case cases[] = {
      // No key: the first allowed of copy, move and link.
      {kNoKey, kAll, kDropCopy},
      {kNoKey, kDropMove | kDropLink, kDropMove},
      {kNoKey, kDropLink, kDropLink},
      {kNoKey, kDropNone, kDropNone},
      // Ctrl copies and Shift moves, or nothing: neither falls back on another effect.
      {kCtrl, kAll, kDropCopy},
      {kCtrl, kDropMove | kDropLink, kDropNone},
      {kShift, kAll, kDropMove},
      {kShift, kDropCopy | kDropLink, kDropNone},
      // Both keys together: nothing, whatever is allowed.
      {kBoth, kAll, kDropNone},
      {kBoth, kDropCopy, kDropNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DropEffectFor(c.keys, c.allowed), c.effect)
        << "ctrl " << c.keys.ctrl << ", shift " << c.keys.shift << ", allowed " << c.allowed;
  }
}

TEST(DropRules, EffectInAToolkitsOwnBits) {
  const EffectBits bits = {.copy = 0x10, .move = 0x20, .link = 0x400};
  EXPECT_EQ(DropEffectFor({}, 0x10 | 0x20 | 0x400, bits), 0x10u);
  EXPECT_EQ(DropEffectFor({}, 0x20 | 0x400 | 0x1, bits), 0x20u) << "a bit of no effect counts not";
  EXPECT_EQ(DropEffectFor({}, 0x400, bits), 0x400u);
  EXPECT_EQ(DropEffectFor({.shift = true}, 0x400 | 0x10, bits), 0u);
}

TEST(DropRules, DroppedPathsText) {
  EXPECT_EQ(DroppedPathsText({}), "");
  EXPECT_EQ(DroppedPathsText({"C:\\www"}), "C:\\www");
  EXPECT_EQ(DroppedPathsText({"/a", "/b c"}), "/a\r\n/b c\r\n");
}

}  // namespace
}  // namespace quarnel::ui
