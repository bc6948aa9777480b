// PNG output through libpng.
#include "host/outputs/png.h"

#include <png.h>

#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "host/outputs/output_file.h"

namespace host {

namespace {

// libpng's own handlers print to standard error; a failure is reported by the caller in
// one line instead.
void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

// libpng's and zlib's working memory (some hundreds of KB an image) kept for the next image:
// fresh blocks of that size are mapped and faulted in anew every time, and those faults
// queue on one lock of the process when many threads make PNGs. Each image borrows a cache
// from a pool shared by every thread (not a thread_local one: registering its destructor
// when a thread first used it could fail when memory ran out, and glibc then aborts), and
// keeping or freeing a block never allocates.
struct BlockCache {
  static constexpr size_t kMostBlocks = 32;
  std::array<std::pair<size_t, void*>, kMostBlocks> blocks{};
  size_t count = 0;
  BlockCache* next = nullptr;  // in the pool
  BlockCache() = default;
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  ~BlockCache() {
    for (size_t k = 0; k < count; ++k) std::free(blocks[k].second);
  }
};

class BlockCachePool {
 public:
  ~BlockCachePool() {
    while (free_) delete std::exchange(free_, free_->next);
  }
  // A cache of its own for an image, or null when there is no memory for one.
  BlockCache* Take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (free_) return std::exchange(free_, free_->next);
    }
    return new (std::nothrow) BlockCache;
  }
  void Give(BlockCache* cache) {
    std::lock_guard<std::mutex> lock(mutex_);
    cache->next = free_;
    free_ = cache;
  }

 private:
  std::mutex mutex_;
  BlockCache* free_ = nullptr;
};

BlockCachePool& Caches() {
  static BlockCachePool pool;
  return pool;
}

struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  BlockCache* cache = nullptr;  // libpng's working memory, from the pool
  OutputFile file;  // discarded unless committed
  PngWriter() = default;
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
  ~PngWriter() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    if (cache) Caches().Give(cache);
  }
};

constexpr size_t kBlockHeader = 16;  // the block's size, kept before it

png_voidp CachedMalloc(png_structp png, png_alloc_size_t size) {
  auto* cache = static_cast<BlockCache*>(png_get_mem_ptr(png));
  for (size_t k = 0; k < cache->count; ++k) {
    if (cache->blocks[k].first != size) continue;
    void* base = cache->blocks[k].second;
    cache->blocks[k] = cache->blocks[--cache->count];
    return static_cast<uint8_t*>(base) + kBlockHeader;
  }
  void* base = std::malloc(size + kBlockHeader);
  if (!base) return nullptr;
  std::memcpy(base, &size, sizeof size);
  return static_cast<uint8_t*>(base) + kBlockHeader;
}

void CachedFree(png_structp png, png_voidp block) {
  if (!block) return;
  void* base = static_cast<uint8_t*>(block) - kBlockHeader;
  size_t size = 0;
  std::memcpy(&size, base, sizeof size);
  auto* cache = static_cast<BlockCache*>(png_get_mem_ptr(png));
  if (cache->count >= BlockCache::kMostBlocks) {
    std::free(base);
    return;
  }
  cache->blocks[cache->count++] = {size, base};
}

void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  try {
    out->insert(out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    png_error(png, "out of memory");  // no exception may cross libpng's frames
  }
}
void FlushNothing(png_structp) {}

enum class Encoded { Done, NoMemory, Failed };

// The picture through libpng, into file when it is open, else into memory.
Encoded Encode(PngWriter& w, std::vector<uint8_t>* memory, int width, int height, int color_type,
            const uint8_t* rows, size_t row_bytes, const uint8_t* palette_rgb8, int aspect_x,
            int aspect_y) {
  w.cache = Caches().Take();
  if (!w.cache) return Encoded::NoMemory;
  w.png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning,
                                    w.cache, CachedMalloc, CachedFree);
  if (!w.png) return Encoded::NoMemory;
  w.info = png_create_info_struct(w.png);
  if (!w.info) return Encoded::NoMemory;
  errno = 0;
  if (setjmp(png_jmpbuf(w.png))) return Encoded::Failed;
  if (memory) {
    png_set_write_fn(w.png, memory, WriteToVector, FlushNothing);
  } else {
    png_init_io(w.png, w.file.Stream());
  }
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
  return Encoded::Done;
}

bool Write(const std::filesystem::path& path, int width, int height, int color_type,
           const uint8_t* rows, size_t row_bytes, const uint8_t* palette_rgb8, int aspect_x,
           int aspect_y, std::string& error) {
  PngWriter w;
  if (!w.file.Open(path, error)) return false;
  switch (Encode(w, nullptr, width, height, color_type, rows, row_bytes, palette_rgb8, aspect_x,
                 aspect_y)) {
    case Encoded::Done:
      break;
    case Encoded::NoMemory:
      error = path.string() + ": out of memory";
      return false;
    case Encoded::Failed:
      // The write that failed left its cause in errno (a full disk: ENOSPC).
      error = w.file.WriteError(errno);
      return false;
  }
  return w.file.Commit(error);
}

}  // namespace

bool WritePngIndexed(const std::filesystem::path& path, int width, int height,
                     const uint8_t* pixels, const uint8_t* palette_rgb8, std::string& error,
                     int aspect_x, int aspect_y) {
  return Write(path, width, height, PNG_COLOR_TYPE_PALETTE, pixels, static_cast<size_t>(width),
               palette_rgb8, aspect_x, aspect_y, error);
}

bool EncodePngIndexed(int width, int height, const uint8_t* pixels, const uint8_t* palette_rgb8,
                      std::vector<uint8_t>& png, int aspect_x, int aspect_y) {
  PngWriter w;
  png.clear();
  return Encode(w, &png, width, height, PNG_COLOR_TYPE_PALETTE, pixels, static_cast<size_t>(width),
                palette_rgb8, aspect_x, aspect_y) == Encoded::Done;
}

bool WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
                    std::string& error) {
  OutputFile file;
  if (!file.Open(path, error)) return false;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.Stream()) != bytes.size()) {
    error = file.WriteError(errno);
    return false;
  }
  return file.Commit(error);
}

bool WritePngRgb(const std::filesystem::path& path, int width, int height, const uint8_t* rgb,
                 std::string& error) {
  return Write(path, width, height, PNG_COLOR_TYPE_RGB, rgb, static_cast<size_t>(width) * 3,
               nullptr, 0, 0, error);
}

}  // namespace host
