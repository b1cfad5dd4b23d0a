// Hidden code unwrapped: string literals handed to PHP's decoders (base64_decode, gzinflate,
// gzuncompress, gzdecode, str_rot13, strrev, hex2bin, urldecode, rawurldecode,
// convert_uudecode), nested in any order, and `data:` URIs given to include, require or
// file_get_contents, are decoded, and each decoded text is looked at again for more. Bounded in
// depth, size and count, so that a hostile file costs at most a few times its own size.
//
// What counts as the literal: a constant string of the view as the call's whole first argument
// ('...', or a variable given a constant string earlier in the same text and nothing else since:
// `$x='...';` ... `base64_decode($x)`), or the whole result of an inner decoder call. A decoder
// may be called by its name, through a variable holding it or as a string
// ('base64_decode'(...)). Literals under 8 bytes given to base64_decode or hex2bin are left alone
// (mostly not encoded text); where PHP's function returns false (bad hex, a broken deflate
// stream) the chain ends, and what it decoded so far is the layer. A layer whose view is empty
// (white space, markup without PHP) is left out.
#ifndef QUARNEL_ENGINE_DETECT_DECODE_LAYERS_H_
#define QUARNEL_ENGINE_DETECT_DECODE_LAYERS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/detect/php_view.h"

namespace quarnel {

struct LayerLimits {
  int max_depth = 8;                    // decoders from the file's text to a layer's, in all
  uint64_t max_total_bytes = 8u << 20;  // all decoded text of one file together; a decoder stops
                                        // writing there (a gzinflate bomb costs no more)
  size_t max_layers = 256;              // decoded texts of one file
};

struct DecodedLayer {
  // The decoders applied from the file's text to this one, in the order applied, joined by ">":
  // "base64_decode>gzinflate"; a data URI's is "data:base64" or "data:".
  std::string name;
  // Where in the file's view the outermost call (or the URI) starts: the view's RawOffset takes
  // it to the file.
  uint64_t view_offset = 0;
  // The decoded text's view, without offsets: as a file (PhpStart::kHtml) when it was included or
  // begins with markup ("<", but not a heredoc's "<<<"); as code (PhpStart::kCode) otherwise.
  PhpView view;
};

// Every layer reachable from a file's view (with or without offsets), parents before the layers
// found in them.
std::vector<DecodedLayer> DecodeLayers(const PhpView& view, const LayerLimits& limits = {});

}  // namespace quarnel

#endif  // QUARNEL_ENGINE_DETECT_DECODE_LAYERS_H_
