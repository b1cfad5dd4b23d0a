#include "engine/detect/decode_layers.h"

namespace quarnel {

// Placeholder until the decoders land: no layers.
std::vector<DecodedLayer> DecodeLayers(const PhpView&, const LayerLimits&) { return {}; }

}  // namespace quarnel
