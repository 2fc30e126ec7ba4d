// PNG files: read whole and decoded from memory, the header checked before the pixels are
// allocated; written through libpng's simplified API. Pixels are RGBA8, bottom row first, as GL
// has them.
#include "fxhost/fxhost.h"

#include <png.h>

namespace {

// ---- reading ----

constexpr size_t signaturebytes = 8; // every PNG file starts with them

// A negative row stride makes libpng walk the rows bottom first.
png_int_32 bottomupstride(ivec2 size) {
    return -static_cast<png_int_32>(size.x) * 4;
}

} // namespace

bool png_decode(const std::string& bytes, int maxside, std::vector<unsigned char>& rgba,
                ivec2& size, std::string& error) {
    if (bytes.empty()) {
        error = "empty file, no PNG image";
        return false;
    }
    if (bytes.size() < signaturebytes ||
        png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, signaturebytes) != 0) {
        error = "not a PNG image: no PNG signature";
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        error = image.message;
        return false;
    }
    // the header's size before any pixel is allocated: a small file may declare a huge image
    if (image.width > static_cast<png_uint_32>(maxside) ||
        image.height > static_cast<png_uint_32>(maxside)) {
        error = std::to_string(image.width) + "x" + std::to_string(image.height) +
                " pixels, larger than the limit of " + std::to_string(maxside) + " a side";
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    size = ivec2(image.width, image.height);
    rgba.assign(static_cast<size_t>(size.x) * size.y * 4, 0);
    if (!png_image_finish_read(&image, nullptr, rgba.data(), bottomupstride(size), nullptr)) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

bool png_read(const char* path, std::vector<unsigned char>& rgba, ivec2& size, std::string& error,
              int maxside) {
    std::string bytes;
    if (!file_read(path, bytes, error, png_maxbytes)) return false;
    if (png_decode(bytes, maxside, rgba, size, error)) return true;
    error = std::string(path) + ": " + error;
    return false;
}

bool png_write(const char* path, const unsigned char* rgba, ivec2 size, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = size.x;
    image.height = size.y;
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, path, 0, rgba, bottomupstride(size), nullptr)) {
        error = image.message;
        return false;
    }
    return true;
}
