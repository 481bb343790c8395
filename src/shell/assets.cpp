/*
 * Finds embedded files by exact path with a linear scan and expands their brotli data into a
 * string.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace qv {

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  for (const auto& a : assets_)
    if (path == a.path) return &a;
  return nullptr;
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  size_t avail_in = asset.size;
  const uint8_t* next_in = asset.data;
  BrotliDecoderResult r;
  do {
    uint8_t buf[65536];
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    // Each round offers an empty 64 KiB buffer and appends what was filled, so output of any size
    // needs no length known beforehand.
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // All input was offered at once, so a decoder still asking for more means truncated data and
  // counts as damaged.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace qv
