// The TGA decoder on any bytes: either an error text and the image untouched, or a picture
// of the declared size whose alpha flag matches its pixels.
#include "formats/tga.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Image image;
  std::string error;
  if (!decodeTga(bytes, image, error)) {
    FUZZ_CHECK(!error.empty() && image.pixels.empty() && image.width == 0);
    return 0;
  }
  FUZZ_CHECK(image.width >= 1 && image.width <= 4096 && image.height >= 1 && image.height <= 4096);
  FUZZ_CHECK(image.pixels.size() == size_t(image.width) * size_t(image.height));
  bool opaque = true;
  for (uint32_t p : image.pixels) opaque = opaque && (p >> 24) == 255;
  FUZZ_CHECK(image.hasAlpha == !opaque);
  return 0;
}
