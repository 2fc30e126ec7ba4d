// PNG files: read whole and decoded from memory, the header checked before the pixels are
// allocated; written through libpng's streaming API into a temporary beside the target, renamed
// over it when complete. Pixels are RGBA8, bottom row first, as GL has them.
#include "fxhost/runtime/runtime.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

// ---- reading ----

constexpr size_t signaturebytes = 8; // every PNG file starts with them
constexpr size_t rgbabytes = 4;      // of a decoded pixel
// the first chunk, IHDR, after the signature: length and type, then width and height, big-endian
constexpr size_t ihdrtype = signaturebytes + 4, ihdrwidth = ihdrtype + 4, ihdrend = ihdrwidth + 8;

uint32_t bigendian(const unsigned char* at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

// A negative row stride makes libpng walk the rows bottom first.
png_int_32 bottomupstride(ivec2 size) {
    return -static_cast<png_int_32>(size.x) * 4;
}

// ---- writing ----

// Where the encoder's bytes go, and why it stopped when it did.
struct pngsink_t {
    std::FILE* file;
    int failure;       // errno of the write that failed; 0 while none has
    char message[160]; // libpng's own reason for stopping
};

void onerror(png_structp png, png_const_charp message) {
    auto* sink = static_cast<pngsink_t*>(png_get_error_ptr(png));
    snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

// libpng's warnings change nothing it writes.
void onwarning(png_structp, png_const_charp) {}

void onwrite(png_structp png, png_bytep data, size_t length) {
    auto* sink = static_cast<pngsink_t*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, sink->file) == length) return;
    sink->failure = errno ? errno : EIO;
    png_error(png, "write failed");
}

void onflush(png_structp png) {
    auto* sink = static_cast<pngsink_t*>(png_get_io_ptr(png));
    if (std::fflush(sink->file) == 0) return;
    sink->failure = errno ? errno : EIO;
    png_error(png, "write failed");
}

// Encodes the pixels into `sink` as 8-bit RGBA marked sRGB, top row first, with zlib's `level`:
// at png_defaultlevel the bytes png_image_write_to_file makes. libpng's filters (each row's
// best of the five) and its strategy for filtered rows stay at every level but 0, where the
// rows are stored as they are: filtering what is not compressed gains nothing. Holds nothing
// that the jump out of libpng's error handler would skip the destruction of.
bool encode(pngsink_t& sink, const unsigned char* rgba, ivec2 size, int level) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, onerror, onwarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        snprintf(sink.message, sizeof sink.message, "%s", std::strerror(ENOMEM));
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, onwrite, onflush);
    png_set_IHDR(png, info, size.x, size.y, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_compression_level(png, level);
    if (level == 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    const size_t stride = static_cast<size_t>(size.x) * 4;
    for (int y = size.y - 1; y >= 0; --y)
        png_write_row(png, rgba + stride * y);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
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
    uint64_t decoded = uint64_t(image.width) * image.height * rgbabytes;
    if (decoded > png_maxdecoded) {
        error = std::to_string(image.width) + "x" + std::to_string(image.height) + " pixels, " +
                std::to_string(decoded >> 20) + " MiB decoded, more than the limit of " +
                std::to_string(png_maxdecoded >> 20) + " MiB";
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

uint64_t png_decodedbytes(const std::string& path) {
    struct stat st {};
    int fd = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                 ? open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)
                 : -1;
    if (fd < 0) return 0;
    unsigned char header[ihdrend];
    bool read = pread(fd, header, sizeof header, 0) == ssize_t(sizeof header);
    close(fd);
    if (!read || png_sig_cmp(header, 0, signaturebytes) != 0 ||
        memcmp(header + ihdrtype, "IHDR", 4) != 0)
        return 0;
    return uint64_t(bigendian(header + ihdrwidth)) * bigendian(header + ihdrwidth + 4) * rgbabytes;
}

bool png_write(const char* path, const unsigned char* rgba, ivec2 size, std::string& error,
               int level) {
    std::string temporary;
    int fd = file_temporary(path, temporary, error);
    if (fd < 0) return false;
    pngsink_t sink{fdopen(fd, "wb"), 0, ""};
    if (!sink.file) {
        sink.failure = errno;
        close(fd);
    }
    bool encoded = sink.file && encode(sink, rgba, size, level);
    if (sink.file && std::fclose(sink.file) != 0 && !sink.failure) sink.failure = errno;
    if (encoded && !sink.failure && rename(temporary.c_str(), path) != 0) sink.failure = errno;
    if (encoded && !sink.failure) return true;
    unlink(temporary.c_str());
    error = std::string("cannot write ") + path + ": " +
            (sink.failure ? std::strerror(sink.failure) : sink.message);
    return false;
}
