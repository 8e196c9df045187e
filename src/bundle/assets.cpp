/*
 * Serves embedded assets by exact path lookup, decompressing the brotli stream on every request
 * with nothing cached. The table only refers to the constant spans given to its constructor.
 * script_hashes returns the global hashes whatever page is asked about.
 */
#include <brotli/decode.h>

#include <algorithm>

#include "bundle/bundle.hpp"
#include "common/handle.hpp"

namespace kolvane::bundle {
namespace {

using DecoderPtr = Handle<BrotliDecoderState, BrotliDecoderDestroyInstance>;

// Runs the decoder with no output buffer (available_out 0, null next_out), so it holds output
// internally. That output is drained with TakeOutput after each call. The loop repeats while the
// decoder reports it needs more output room.
std::optional<std::string> decompress(std::span<const std::uint8_t> compressed) {
  DecoderPtr decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  // A decoder that cannot be created is reported like a corrupt stream.
  if (!decoder) return std::nullopt;
  std::string out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  BrotliDecoderResult result;
  do {
    std::size_t available_out = 0;
    result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                           nullptr, nullptr);
    while (BrotliDecoderHasMoreOutput(decoder.get())) {
      std::size_t size = 0;
      const std::uint8_t* chunk = BrotliDecoderTakeOutput(decoder.get(), &size);
      out.append(reinterpret_cast<const char*>(chunk), size);
    }
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // A truncated stream asks for more input; bytes after the stream's end are not an asset.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

}  // namespace

EmbeddedAssetTable::EmbeddedAssetTable(std::span<const EmbeddedAsset> assets,
                                       std::span<const std::string_view> global_script_hashes)
    : assets_(assets), global_script_hashes_(global_script_hashes) {}

std::optional<std::string> EmbeddedAssetTable::get(std::string_view path) const {
  // Linear search in table order; the first entry with an equal path wins.
  auto it = std::find_if(assets_.begin(), assets_.end(),
                         [&](const EmbeddedAsset& asset) { return asset.path == path; });
  if (it == assets_.end()) return std::nullopt;
  // Decompresses anew on every call, so each get returns a freshly built string.
  return decompress(it->compressed);
}

std::span<const EmbeddedAsset> EmbeddedAssetTable::assets() const { return assets_; }

std::vector<std::string> EmbeddedAssetTable::script_hashes(std::string_view) const {
  // No page carries hashes of its own (none holds an inline script): only the global ones.
  return {global_script_hashes_.begin(), global_script_hashes_.end()};
}

}  // namespace kolvane::bundle
