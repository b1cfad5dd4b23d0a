#include "engine/detect/php_view.h"

#include <algorithm>

namespace quarnel {

bool HoldsPhpOpenTag(std::string_view text) { return text.find("<?") != std::string_view::npos; }

uint64_t PhpView::RawOffset(uint64_t at) const {
  auto it = std::upper_bound(anchors.begin(), anchors.end(), at,
                             [](uint64_t v, const Anchor& a) { return v < a.view; });
  if (it == anchors.begin()) return 0;
  --it;
  return it->raw + (at - it->view);
}

// Placeholder until the tokenizer lands: the text as it stands.
PhpView BuildPhpView(std::string_view text, PhpStart) {
  PhpView view;
  view.text.assign(text);
  view.anchors.push_back({0, 0});
  return view;
}

}  // namespace quarnel
