#include "engine/detect/detector.h"

#include <algorithm>
#include <vector>

#include "engine/base/text.h"
#include "engine/detect/decode_layers.h"
#include "engine/detect/php_view.h"

namespace quarnel {
namespace {

// At most kMaxShownBytes of text, cut where a character starts: UTF-8's, or the two-byte
// characters' of an ANSI code page.
std::string Clip(std::string_view text) {
  if (text.size() <= kMaxShownBytes) return std::string(text);
  size_t n = kMaxShownBytes;
  if (IsValidUtf8(text)) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
  } else if (!IsCharacterStart(text, n)) {
    --n;
  }
  return std::string(text.substr(0, n));
}

uint64_t LineAt(std::string_view raw, uint64_t offset) {
  const std::string_view before = raw.substr(0, std::min<uint64_t>(offset, raw.size()));
  return 1 + static_cast<uint64_t>(std::count(before.begin(), before.end(), '\n'));
}

// One file's examination: the texts looked at, kept for locating the deciding match.
class Examination {
 public:
  Examination(const RuleSet& rules, std::string_view raw, RuleScratch* scratch)
      : rules_(rules), raw_(raw), scratch_(*scratch) {}

  RuleVerdict Run() {
    if (rules_.has(RuleTarget::kRaw)) {
      RuleSet::Match match;
      const auto outcome = rules_.FindFirst(RuleTarget::kRaw, raw_, &scratch_, &match);
      if (outcome == RuleSet::Outcome::kError) return RuleVerdict::kError;
      if (outcome == RuleSet::Outcome::kMatch) Offer({match, RuleTarget::kRaw, kFile, match.end});
    }
    if (rules_.has(RuleTarget::kView) && rules_.ViewMayMatch(raw_, &scratch_)) {
      if (!SearchView()) return RuleVerdict::kError;
    }
    return found_ ? RuleVerdict::kHit : RuleVerdict::kNoHit;
  }

  void Tell(bool locate, RuleHit* hit) const {
    *hit = RuleHit();
    hit->rule = best_.match.rule;
    if (best_.layer != kFile) hit->layer = layers_[best_.layer].name;
    const std::string_view text = best_.target == RuleTarget::kRaw ? raw_
                                  : best_.layer == kFile           ? std::string_view(view_.text)
                                                                   : layers_[best_.layer].view.text;
    MatchSpan span;
    if (!locate || !rules_.Locate(best_.target, best_.match.rule, text, &span)) return;
    hit->located = true;
    hit->offset = best_.target == RuleTarget::kRaw ? span.start
                  : best_.layer == kFile           ? view_.RawOffset(span.start)
                                         : view_.RawOffset(layers_[best_.layer].view_offset);
    hit->line = LineAt(raw_, hit->offset);
    hit->text = Clip(text.substr(span.start, span.end - span.start));
  }

 private:
  static constexpr size_t kFile = static_cast<size_t>(-1);

  struct Candidate {
    RuleSet::Match match;
    RuleTarget target = RuleTarget::kView;
    size_t layer = kFile;
    uint64_t file_end = 0;  // where the match ends in the file
  };

  void Offer(const Candidate& c) {
    if (found_ && (c.file_end > best_.file_end ||
                   (c.file_end == best_.file_end && c.match.rule >= best_.match.rule))) {
      return;
    }
    best_ = c;
    found_ = true;
  }

  // The view, then, while the file has no match, each decoded layer. False on a search error.
  // The view is built without offsets, and again with them once a match needs them: most files
  // have none.
  bool SearchView() {
    view_ = BuildPhpView(raw_, PhpStart::kHtml, /*with_offsets=*/false);
    RuleSet::Match match;
    auto outcome = rules_.FindFirst(RuleTarget::kView, view_.text, &scratch_, &match);
    if (outcome == RuleSet::Outcome::kError) return false;
    if (outcome == RuleSet::Outcome::kMatch) {
      // A match never ends at 0: no pattern matches the empty text.
      Offer({match, RuleTarget::kView, kFile, FileOffset(match.end - 1) + 1});
    }
    if (found_ || !scratch_.layer_words) return true;
    layers_ = DecodeLayers(view_);
    for (size_t i = 0; i < layers_.size(); ++i) {
      outcome = rules_.FindFirst(RuleTarget::kView, layers_[i].view.text, &scratch_, &match);
      if (outcome == RuleSet::Outcome::kError) return false;
      if (outcome == RuleSet::Outcome::kMatch) {
        Offer({match, RuleTarget::kView, i, FileOffset(layers_[i].view_offset)});
        return true;
      }
    }
    return true;
  }

  // Where view offset `at` of the file's view lies in the file: the view is built again with its
  // offsets the first time (its text stays the same).
  uint64_t FileOffset(uint64_t at) {
    if (!view_offsets_) view_ = BuildPhpView(raw_);
    view_offsets_ = true;
    return view_.RawOffset(at);
  }

  const RuleSet& rules_;
  const std::string_view raw_;
  RuleScratch& scratch_;
  PhpView view_;
  bool view_offsets_ = false;  // view_ has its anchors
  std::vector<DecodedLayer> layers_;
  bool found_ = false;
  Candidate best_;
};

}  // namespace

RuleVerdict ExamineRules(const RuleSet& rules, std::string_view raw, bool locate,
                         RuleScratch* scratch, RuleHit* hit) {
  if (!HoldsPhpOpenTag(raw)) return RuleVerdict::kNoHit;
  Examination examination(rules, raw, scratch);
  const RuleVerdict verdict = examination.Run();
  if (verdict == RuleVerdict::kHit) examination.Tell(locate, hit);
  return verdict;
}

}  // namespace quarnel
