/*
 * Reads the root window's whole picture with XGetImage and turns each pixel into 8-bit red, green
 * and blue through the channel masks the image reports, so the result does not depend on how the
 * visual lays out its bits. `write_ppm` stores such a picture as a binary PPM.
 */
#include "x_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>
#include <memory>

namespace zq::test_support {
namespace {

// The shift that brings a colour mask's lowest set bit to bit 0, and the mask's width.
struct Channel {
  unsigned long mask = 0;
  int shift = 0;
  int bits = 0;
  // For a 16-bit red mask of 0xF800 this gives shift 11 and bits 5.
  explicit Channel(unsigned long channel_mask) : mask(channel_mask) {
    // Stopping on a zero mask keeps this loop from running forever, and such a channel always
    // reads as 0.
    while (mask && !((mask >> shift) & 1))
      ++shift;
    while ((mask >> (shift + bits)) & 1)
      ++bits;
  }
  int value(unsigned long pixel) const {
    if (bits == 0)
      return 0;
    const unsigned long raw = (pixel & mask) >> shift;
    // Wider channels keep their top 8 bits. Narrower ones scale to the full 0 to 255 range, so a
    // 5-bit 31 gives 255 and 16 gives 16 × 255 / 31 = 131.
    return bits >= 8 ? static_cast<int>(raw >> (bits - 8))
                     : static_cast<int>(raw * 255 / ((1ul << bits) - 1));
  }
};

}  // namespace

std::optional<Screen> read_screen() {
  // The deleter closes the display on every return, including the early failures.
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display)
    return std::nullopt;
  const Window root = DefaultRootWindow(display.get());
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display.get(), root, &attributes))
    return std::nullopt;
  // XDestroyImage is a macro over the image's own function table, so it has no address to hold.
  auto destroy = [](XImage* image) { XDestroyImage(image); };
  std::unique_ptr<XImage, decltype(destroy)> image(
      XGetImage(display.get(), root, 0, 0, static_cast<unsigned>(attributes.width),
                static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap),
      destroy);
  if (!image)
    return std::nullopt;
  const Channel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
  Screen screen{attributes.width, attributes.height, {}};
  screen.pixels.reserve(static_cast<std::size_t>(screen.width) * screen.height);
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      // XGetPixel handles the image's depth and byte order, so the masks apply to a plain pixel
      // value.
      const unsigned long pixel = XGetPixel(image.get(), x, y);
      screen.pixels.push_back({red.value(pixel), green.value(pixel), blue.value(pixel)});
    }
  }
  return screen;
}

std::optional<std::string> write_ppm(const Screen& screen, const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << "P6\n" << screen.width << ' ' << screen.height << "\n255\n";
  for (const Rgb& pixel : screen.pixels) {
    const char bytes[3] = {static_cast<char>(pixel.red), static_cast<char>(pixel.green),
                           static_cast<char>(pixel.blue)};
    out.write(bytes, 3);
  }
  out.flush();
  // A file that could not be opened also ends up here, because the stream's failed state stays set
  // through the writes.
  if (!out)
    return "could not write " + file.string();
  return std::nullopt;
}

}  // namespace zq::test_support
