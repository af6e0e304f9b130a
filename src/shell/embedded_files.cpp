#include "shell/embedded_files.h"

#include <brotli/decode.h>

#include <cstdlib>

#include "shell/embed/perfect_hash.h"

namespace zq::shell {

bool is_embedded_address(std::string_view address) {
  return address.size() > embedded_scheme.size() && address.starts_with(embedded_scheme) &&
         address[embedded_scheme.size()] == ':';
}

std::optional<std::string> embedded_file(const EmbeddedTable& table, std::string_view path) {
  if (table.entries.empty() || table.displacements.empty())
    return std::nullopt;
  std::size_t bucket = embed::bucket_of(path, table.displacements.size());
  std::size_t slot = embed::slot_of(path, table.displacements[bucket], table.entries.size());
  const EmbeddedEntry& entry = table.entries[slot];
  if (entry.path != path)
    return std::nullopt;

  std::string bytes(entry.size, '\0');
  std::size_t decoded_size = entry.size;
  std::uint8_t spare = 0;  // the decoder wants somewhere to write even for an empty file
  std::uint8_t* out = entry.size ? reinterpret_cast<std::uint8_t*>(bytes.data()) : &spare;
  BrotliDecoderResult result =
      BrotliDecoderDecompress(entry.compressed_size, table.data + entry.offset, &decoded_size, out);
  // The table is part of the program: a file that does not decode is a broken build.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != entry.size)
    std::abort();
  return bytes;
}

std::optional<std::string> embedded_file(std::string_view path) {
  return embedded_file(embedded_web_files(), path);
}

std::span<const std::string_view> embedded_script_hashes() {
  return embedded_web_files().script_hashes;
}

}  // namespace zq::shell
