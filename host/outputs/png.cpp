// PNG output through libpng.
#include "host/outputs/png.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <vector>

#include "host/outputs/output_file.h"

namespace host {

namespace {

struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  OutputFile file;  // discarded unless committed
  ~PngWriter() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

// libpng's own handlers print to standard error; a failure is reported by the caller in
// one line instead.
void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

bool Write(const std::filesystem::path& path, int width, int height, int color_type,
           const uint8_t* rows, size_t row_bytes, const uint8_t* palette_rgb8, int aspect_x,
           int aspect_y, std::string& error) {
  PngWriter w;
  if (!w.file.Open(path, error)) return false;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (!w.png) {
    error = path.string() + ": out of memory";
    return false;
  }
  w.info = png_create_info_struct(w.png);
  if (!w.info) {
    error = path.string() + ": out of memory";
    return false;
  }
  errno = 0;
  if (setjmp(png_jmpbuf(w.png))) {
    // The write that failed left its cause in errno (a full disk: ENOSPC).
    error = w.file.WriteError(errno);
    return false;
  }
  png_init_io(w.png, w.file.Stream());
  png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256];
  if (color_type == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < 256; ++i) {
      palette[i].red = palette_rgb8[3 * i];
      palette[i].green = palette_rgb8[3 * i + 1];
      palette[i].blue = palette_rgb8[3 * i + 2];
    }
    png_set_PLTE(w.png, w.info, palette, 256);
  }
  if (aspect_x > 0 && aspect_y > 0) {
    // pHYs counts pixels per unit: a pixel aspect_y / aspect_x times as tall as wide has
    // that many more pixels per unit across than down.
    png_set_pHYs(w.png, w.info, static_cast<png_uint_32>(aspect_y),
                 static_cast<png_uint_32>(aspect_x), PNG_RESOLUTION_UNKNOWN);
  }
  png_write_info(w.png, w.info);
  for (int y = 0; y < height; ++y) {
    png_write_row(w.png, rows + static_cast<size_t>(y) * row_bytes);
  }
  png_write_end(w.png, w.info);
  png_destroy_write_struct(&w.png, &w.info);
  w.png = nullptr;
  return w.file.Commit(error);
}

}  // namespace

bool WritePngIndexed(const std::filesystem::path& path, int width, int height,
                     const uint8_t* pixels, const uint8_t* palette_rgb8, std::string& error,
                     int aspect_x, int aspect_y) {
  return Write(path, width, height, PNG_COLOR_TYPE_PALETTE, pixels, static_cast<size_t>(width),
               palette_rgb8, aspect_x, aspect_y, error);
}

bool WritePngRgb(const std::filesystem::path& path, int width, int height, const uint8_t* rgb,
                 std::string& error) {
  return Write(path, width, height, PNG_COLOR_TYPE_RGB, rgb, static_cast<size_t>(width) * 3,
               nullptr, 0, 0, error);
}

void ExpandDac(const uint8_t* dac6, uint8_t* rgb8) {
  for (size_t i = 0; i < 768; ++i) {
    const uint8_t v = static_cast<uint8_t>(dac6[i] & 0x3F);
    rgb8[i] = static_cast<uint8_t>((v << 2) | (v >> 4));
  }
}

}  // namespace host
