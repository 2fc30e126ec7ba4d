// PNG bytes the tests make: images of any size, through libpng.
#include "tests/tests.h"

#include <png.h>

#include <csetjmp>

namespace {

// Encodes an all-zero greyscale image into a string by giving libpng its own write callback, and
// reads PNG files back only once the external pngcheck program has accepted them.
void appendbytes(png_structp png, png_bytep data, size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

void noflush(png_structp) {}

} // namespace

std::string png_blackgrey(ivec2 size) {
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports a failure by jumping back to this point, where both structs are released and
    // an empty string tells the caller.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return "";
    }
    png_set_write_fn(png, &bytes, appendbytes, noflush);
    png_set_IHDR(png, info, size.x, size.y, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    std::vector<unsigned char> row(size.x, 0);
    for (int y = 0; y < size.y; ++y)
        png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

bool png_readstrict(const std::string& path, std::vector<unsigned char>& rgba, ivec2& size,
                    std::string& error) {
    // Any exit status but 0 returns before png_read, so rgba and size keep what the caller had and
    // error carries both of pngcheck's output streams.
    const ran_t check = runprogram({"pngcheck", "-q", path});
    if (check.code != 0) {
        error = path + ": pngcheck exit " + std::to_string(check.code) + ": " + check.out +
                check.err;
        return false;
    }
    return png_read(path.c_str(), rgba, size, error);
}
