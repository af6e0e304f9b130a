// The web files built into the program: a perfect-hash table over their paths, each file brotli
// compressed, and the script hashes. The table is generated at build time from the front-end
// folder; lookups are read-only and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zq::shell {

// The shell serves these files under "zandrelquove://"; such pages are the local context.
inline constexpr std::string_view embedded_scheme = "zandrelquove";

// Whether an address belongs to that scheme (the local context).
bool is_embedded_address(std::string_view address);

struct EmbeddedEntry {
  std::string_view path;  // "/index.html" form
  std::uint32_t offset;   // into the table's data
  std::uint32_t compressed_size;
  std::uint32_t size;
};

struct EmbeddedTable {
  std::span<const EmbeddedEntry> entries;        // slot order
  std::span<const std::uint32_t> displacements;  // one per bucket
  const unsigned char* data;
  std::span<const std::string_view> script_hashes;  // "'sha256-<base64>'", by path
};

// The program's table, built from the front-end folder.
const EmbeddedTable& embedded_web_files();

// The decompressed file, or nothing when the table does not hold the path.
std::optional<std::string> embedded_file(std::string_view path);
std::optional<std::string> embedded_file(const EmbeddedTable& table, std::string_view path);

std::span<const std::string_view> embedded_script_hashes();

}  // namespace zq::shell
