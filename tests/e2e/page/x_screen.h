// The picture on the X server the tests run under, read from its root window. Kept apart so that
// the X headers' macros stay out of the tests. Test thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zq::test_support {

struct Rgb {
  int red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};

struct Screen {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
  const Rgb& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Nothing when the display cannot be opened or read.
std::optional<Screen> read_screen();

// The picture as a binary PPM file, for a person to look at after a failed test; the error text,
// or nothing when it was written.
std::optional<std::string> write_ppm(const Screen& screen, const std::filesystem::path& file);

}  // namespace zq::test_support
