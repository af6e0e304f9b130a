// What this machine says about itself outside any registry: the operating system's release
// record, the firmware's vendor and product names, and the kernel's release. The machine
// registry reads these where the stand-in registry holds no machine key. Any thread, no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zq::platform {

// The field of this machine's os-release file; nothing when neither file has it.
std::optional<std::string> system_release_field(std::string_view field);

// The firmware's system vendor and product names, without the line break; nothing when the
// firmware does not give them.
std::optional<std::string> firmware_vendor();
std::optional<std::string> firmware_product();

// The running kernel's release text, for example "6.1.0-18-amd64".
std::optional<std::string> kernel_release();

}  // namespace zq::platform
