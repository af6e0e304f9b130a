/*
 * Answers reads of machine-hive registry values on Linux. A key that registry.json holds supplies
 * its values; otherwise a few values of the version and firmware keys are built from os-release,
 * the kernel release and the DMI names. Both paths yield a StandinValue, a type name with JSON
 * data. read_machine_string and read_machine_dword check that value against the type they want
 * before converting it. Text goes from UTF-8 to UTF-16, and its length is checked against the
 * caller's room.
 */
#include "platform/machine_registry.h"

#include <cctype>
#include <limits>
#include <optional>

#include "platform/standin_registry.h"
#include "platform/system_facts.h"

namespace zq::platform {
namespace {

// Prepended to the relative key to form the full key name that registry.json is indexed by.
constexpr std::string_view machine_hive = "HKEY_LOCAL_MACHINE\\";
constexpr std::string_view version_key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::string_view firmware_key = "HARDWARE\\DESCRIPTION\\System\\BIOS";

const Failure not_found{"The system cannot find the file specified."};
const Failure wrong_type{"The value is not of the requested type."};

// The leading decimal number of a text, such as 6 of "6.1.0-18-amd64".
std::optional<std::uint32_t> leading_number(std::string_view text) {
  std::uint64_t number = 0;
  std::size_t digits = 0;
  // At most nine digits are read, so the number stays below 10^9 and fits the uint32 cast; later
  // digits are ignored, e.g. "12345678901" gives 123456789.
  while (digits < text.size() && digits < 9 &&
         std::isdigit(static_cast<unsigned char>(text[digits]))) {
    number = number * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    ++digits;
  }
  // No digit at the start, as in "v6", means no number at all rather than zero.
  if (digits == 0)
    return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

// The machine's own facts in the place of the values the system reads: the release record for
// the product name and its version label, the kernel's major and minor release for the build
// and its revision, the firmware's names for the model.
std::optional<StandinValue> system_value(std::string_view key, std::string_view name) {
  auto text = [](std::optional<std::string> value) -> std::optional<StandinValue> {
    if (!value)
      return std::nullopt;
    return StandinValue{"REG_SZ", *value};
  };
  if (equals_ignoring_case(key, version_key)) {
    if (equals_ignoring_case(name, "ProductName"))
      return text(system_release_field("NAME"));
    if (equals_ignoring_case(name, "DisplayVersion"))
      return text(system_release_field("VERSION_ID"));
    if (equals_ignoring_case(name, "ReleaseId"))
      return text(system_release_field("VERSION_CODENAME"));
    std::optional<std::string> release = kernel_release();
    if (!release)
      return std::nullopt;
    std::optional<std::uint32_t> major = leading_number(*release);
    if (!major)
      return std::nullopt;
    if (equals_ignoring_case(name, "CurrentBuild"))
      return StandinValue{"REG_SZ", std::to_string(*major)};
    // UBR is the number after the first dot: "6.1.0-18-amd64" gives the DWORD 1, while
    // CurrentBuild gives the text "6"; a release with no dot, or no digit after it, has no UBR.
    if (equals_ignoring_case(name, "UBR")) {
      std::size_t dot = release->find('.');
      std::optional<std::uint32_t> minor =
          dot == std::string::npos ? std::nullopt
                                   : leading_number(std::string_view(*release).substr(dot + 1));
      if (!minor)
        return std::nullopt;
      return StandinValue{"REG_DWORD", *minor};
    }
    return std::nullopt;
  }
  if (equals_ignoring_case(key, firmware_key)) {
    if (equals_ignoring_case(name, "SystemManufacturer"))
      return text(firmware_vendor());
    if (equals_ignoring_case(name, "SystemProductName"))
      return text(firmware_product());
  }
  return std::nullopt;
}

// A test or a person may give the machine hive's keys in the stand-in registry; a key it does not
// hold leaves the machine's own facts to count.
std::optional<StandinValue> machine_value(std::string_view key, std::string_view name) {
  // When registry.json holds the key its answer is final: a name missing from that key is not
  // found, even where the system could supply it.
  if (std::optional<nlohmann::json> values =
          standin_registry_key(std::string(machine_hive) + std::string(key)))
    return standin_registry_value(*values, name);
  return system_value(key, name);
}

// UTF-8 to UTF-16 as the registry stores text; an ill-formed byte becomes U+FFFD.
std::u16string utf16_of(std::string_view text) {
  std::u16string units;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The lead byte fixes the length: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
    // continuation byte or 0xF8 and above gives 0, which is invalid.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // The lead byte's payload bits start the code point; for "é", C3 A9, that is 0x03, and the
    // loop below makes (0x03 << 6) | 0x29 = 0xE9.
    char32_t code_point = length == 1   ? lead
                          : length == 2 ? lead & 0x1F
                          : length == 3 ? lead & 0x0F
                                        : lead & 0x07;
    // A sequence cut short by the end of the text is invalid, so the loop below does not read past
    // it.
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    // Overlong forms fail the least code point each length may hold: C0 80 decodes to 0, below
    // 0x80. Values above 0x10FFFF and surrogates fail too.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code_point >= smallest[length] && code_point <= 0x10FFFF &&
            !(code_point >= 0xD800 && code_point <= 0xDFFF);
    // Only the lead byte is skipped, so each following byte is judged again on its own: C0 80
    // yields two U+FFFD.
    if (!valid) {
      units.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    // Past the BMP a surrogate pair is made: U+1F600 less 0x10000 is 0xF600, giving 0xD800 + 0x3D
    // = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (code_point >= 0x10000) {
      code_point -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(code_point));
    }
    i += length;
  }
  return units;
}

}  // namespace

Result<std::u16string> read_machine_string(std::string_view key, std::string_view name,
                                           std::size_t room_units) {
  std::optional<StandinValue> value = machine_value(key, name);
  if (!value)
    return not_found;
  if (value->type != "REG_SZ" || !value->data.is_string())
    return wrong_type;
  std::u16string units = utf16_of(value->data.get<std::string>());
  // room_units counts the terminating zero: "Debian" is 6 units and needs room of at least 7, else
  // no text is returned.
  if (units.size() + 1 > room_units)
    return Failure{"More data is available."};
  return units;
}

Result<std::uint32_t> read_machine_dword(std::string_view key, std::string_view name) {
  std::optional<StandinValue> value = machine_value(key, name);
  if (!value)
    return not_found;
  // The data must be a non-negative JSON integer within uint32; a negative number, a fraction or
  // 2^32 and above is the wrong type.
  if (value->type != "REG_DWORD" || !value->data.is_number_unsigned() ||
      value->data.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return wrong_type;
  return value->data.get<std::uint32_t>();
}

}  // namespace zq::platform
