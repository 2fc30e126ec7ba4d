// PNG files through libpng's simplified API; pixels are RGBA8, bottom row first, as GL has them.
#include "fxhost/fxhost.h"

#include <png.h>

namespace {

// A negative row stride makes libpng walk the rows bottom first.
png_int_32 bottomupstride(ivec2 size) {
    return -static_cast<png_int_32>(size.x) * 4;
}

} // namespace

bool png_read(const char* path, std::vector<unsigned char>& rgba, ivec2& size, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        error = image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    size = ivec2(image.width, image.height);
    rgba.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, rgba.data(), bottomupstride(size), nullptr)) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    return true;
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
