// Reading values of the machine-wide registry hive (HKEY_LOCAL_MACHINE), which the device facts
// ask for the system's version and the machine's model. Read-only; any thread, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zq::platform {

// A string value (REG_SZ) of `key` (a path under the hive, "\"-separated): its UTF-16 units
// without the terminating zero. Fails when the key or value is missing, the value is of another
// type, or it needs more than `room_units` units with its terminating zero.
Result<std::u16string> read_machine_string(std::string_view key, std::string_view name,
                                           std::size_t room_units);

// A 32-bit number value (REG_DWORD); fails when missing or of another type.
Result<std::uint32_t> read_machine_dword(std::string_view key, std::string_view name);

}  // namespace zq::platform
