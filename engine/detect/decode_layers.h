// Hidden code unwrapped: string literals handed to PHP's decoders (base64_decode, gzinflate,
// gzuncompress, gzdecode, str_rot13, strrev, hex2bin, urldecode, rawurldecode), nested in any
// order, and `data:` URIs given to include, require or file_get_contents, are decoded, and each
// decoded text is looked at again for more. Bounded in depth, size and count, so a hostile file
// costs at most a few times its own size.
#ifndef QUARNEL_ENGINE_DETECT_DECODE_LAYERS_H_
#define QUARNEL_ENGINE_DETECT_DECODE_LAYERS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/detect/php_view.h"

namespace quarnel {

struct LayerLimits {
  int max_depth = 8;                    // decoders in one chain, layers within layers
  uint64_t max_total_bytes = 8u << 20;  // all decoded text of one file together
  size_t max_layers = 256;              // decoded texts of one file
};

struct DecodedLayer {
  // The decoders applied from the file's text to this one, in the order applied, joined by ">":
  // "base64_decode>gzinflate"; a data URI's is "data:base64" or "data:".
  std::string name;
  // Where in the file the outermost call (or the URI) starts.
  uint64_t raw_offset = 0;
  // The decoded text's view, as code (PhpStart::kCode).
  PhpView view;
};

// Every layer reachable from a file's view, parents before the layers found in them.
std::vector<DecodedLayer> DecodeLayers(const PhpView& view, const LayerLimits& limits = {});

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_DETECT_DECODE_LAYERS_H_
