// UTF-16 text as the machine registry and the system's tools give it, turned into UTF-8.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zq::device {

// The units as UTF-8, an unpaired surrogate replaced by U+FFFD.
std::string decode_utf16_lossy(std::u16string_view units);

// Little-endian byte pairs as UTF-16 (an odd last byte is dropped), then as above.
std::string decode_utf16le_bytes_lossy(std::string_view bytes);

}  // namespace zq::device
