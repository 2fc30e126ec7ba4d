// PNG files: read whole and decoded from memory (libpng), the header checked before the pixels
// are allocated; written as our own chunks around one libdeflate zlib stream, into a temporary
// beside the target, renamed over it when complete. Pixels are RGBA8, bottom row first, as GL
// has them.
#include "fxhost/runtime/runtime.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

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

constexpr unsigned char signature[signaturebytes] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr size_t chunkmax = size_t(1) << 30; // the most IDAT bytes in one chunk (PNG: 2^31 - 1)
constexpr unsigned char srgbperceptual = 0;  // the sRGB chunk's rendering intent
constexpr unsigned char bitdepth = 8, colourrgba = 6; // IHDR: 8 bits a channel, RGB and alpha
// libdeflate's level for each of ours, 0 to png_maxlevel. From 6 on, one above the same
// number: libdeflate's 6 makes our frames about 1 % larger than zlib's 6, its 7 about 2 %
// smaller, still faster than zlib's 6.
constexpr int deflatelevels[png_maxlevel + 1] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10};

enum filter_t : unsigned char { filter_none, filter_sub, filter_up, filter_average, filter_paeth };

// The neighbour nearest to left + up - upleft, ties to left, then up.
int paeth(int left, int up, int upleft) {
    int toleft = std::abs(up - upleft), toup = std::abs(left - upleft),
        toupleft = std::abs(left + up - 2 * upleft);
    int nearer = toup <= toupleft ? up : upleft;
    return toleft <= toup && toleft <= toupleft ? left : nearer;
}

// What `filter` predicts a byte from: the byte a pixel to the left, the one above and the
// one above that left one.
template <filter_t filter> int predict(int left, int up, int upleft) {
    if (filter == filter_sub) return left;
    if (filter == filter_up) return up;
    if (filter == filter_average) return (left + up) / 2;
    if (filter == filter_paeth) return paeth(left, up, upleft);
    return 0;
}

// Writes `row` (`bytes` long) filtered with `filter` against `prior`, the row above (zeros for
// the first), into `out`, and returns libpng's measure of it: the sum of the bytes taken as
// signed, whose smallest picks the row's filter. The first pixel has none to its left.
template <filter_t filter>
uint64_t filterrow(const unsigned char* __restrict row, const unsigned char* __restrict prior,
                   size_t bytes, unsigned char* __restrict out) {
    uint32_t sum = 0; // at most 128 a byte: fits rows up to 2^23 pixels wide
    for (size_t i = 0; i < rgbabytes; ++i) {
        out[i] = static_cast<unsigned char>(row[i] - predict<filter>(0, prior[i], 0));
        sum += std::abs(static_cast<signed char>(out[i]));
    }
    for (size_t i = rgbabytes; i < bytes; ++i) {
        int left = row[i - rgbabytes], upleft = prior[i - rgbabytes];
        out[i] = static_cast<unsigned char>(row[i] - predict<filter>(left, prior[i], upleft));
        sum += std::abs(static_cast<signed char>(out[i]));
    }
    return sum;
}

using filterrow_t = uint64_t (*)(const unsigned char*, const unsigned char*, size_t,
                                 unsigned char*);
constexpr filterrow_t filters[] = {filterrow<filter_none>, filterrow<filter_sub>,
                                   filterrow<filter_up>, filterrow<filter_average>,
                                   filterrow<filter_paeth>};

// A writing thread's buffers and compressor, kept from one file to the next: a sequence's
// frames then reuse the same pages instead of faulting fresh ones in.
struct workspace_t {
    std::vector<unsigned char> lines, stream, zeros, trial;
    libdeflate_compressor* compressor = nullptr;
    int level = -1; // of `compressor`
    ~workspace_t() { libdeflate_free_compressor(compressor); }
};

// Fills `work.lines` with the PNG scanlines of the pixels, top row first: each row's filter
// byte, then the row filtered with whichever of the five gives it the smallest measure
// (filterrow), as libpng chooses; at level 0 the rows as they are, since filtering what is not
// compressed gains nothing.
void scanlines(workspace_t& work, const unsigned char* rgba, ivec2 size, int level) {
    const size_t stride = static_cast<size_t>(size.x) * rgbabytes, line = stride + 1;
    work.lines.resize(line * size.y);
    work.zeros.assign(stride, 0);
    work.trial.resize(stride);
    const unsigned char* prior = work.zeros.data();
    for (int y = 0; y < size.y; ++y) {
        const unsigned char* row = rgba + stride * (size.y - 1 - y);
        unsigned char* out = &work.lines[line * y];
        out[0] = filter_none;
        std::memcpy(out + 1, row, stride);
        if (level > 0) {
            uint64_t best = filters[filter_none](row, prior, stride, work.trial.data());
            for (int f = filter_sub; f < int(std::size(filters)); ++f) {
                uint64_t sum = filters[f](row, prior, stride, work.trial.data());
                if (sum >= best) continue;
                best = sum;
                out[0] = static_cast<unsigned char>(f);
                std::memcpy(out + 1, work.trial.data(), stride);
            }
        }
        prior = row;
    }
}

void putbigendian(unsigned char* at, uint32_t v) {
    at[0] = static_cast<unsigned char>(v >> 24);
    at[1] = static_cast<unsigned char>(v >> 16);
    at[2] = static_cast<unsigned char>(v >> 8);
    at[3] = static_cast<unsigned char>(v);
}

// One chunk: its length, type and data, and the CRC-32 of type and data. False when the
// write fails, errno set.
bool putchunk(std::FILE* file, const char* type, const unsigned char* data, size_t length) {
    unsigned char head[8], crc[4];
    putbigendian(head, static_cast<uint32_t>(length));
    std::memcpy(head + 4, type, 4);
    // libdeflate's CRC of a null buffer is 0 whatever the running value: no data, no call
    uint32_t sum = libdeflate_crc32(0, type, 4);
    if (length > 0) sum = libdeflate_crc32(sum, data, length);
    putbigendian(crc, sum);
    return std::fwrite(head, 1, sizeof head, file) == sizeof head &&
           (length == 0 || std::fwrite(data, 1, length, file) == length) && // IEND: no data
           std::fwrite(crc, 1, sizeof crc, file) == sizeof crc;
}

// The pixels as 8-bit RGBA marked sRGB, top row first, their scanlines one zlib stream of
// libdeflate's level for `level` (deflatelevels). Returns 0, or the errno of what failed.
int encode(std::FILE* file, const unsigned char* rgba, ivec2 size, int level) {
    thread_local workspace_t work;
    if (work.level != level) {
        libdeflate_free_compressor(work.compressor);
        work.compressor = libdeflate_alloc_compressor(deflatelevels[level]);
        work.level = work.compressor ? level : -1;
    }
    if (!work.compressor) return ENOMEM;
    scanlines(work, rgba, size, level);
    work.stream.resize(libdeflate_zlib_compress_bound(work.compressor, work.lines.size()));
    const size_t streamed =
        libdeflate_zlib_compress(work.compressor, work.lines.data(), work.lines.size(),
                                 work.stream.data(), work.stream.size());
    // width, height, depth, colour type; then 0s: deflate, the five filters, no interlacing
    unsigned char header[13] = {};
    putbigendian(header, static_cast<uint32_t>(size.x));
    putbigendian(header + 4, static_cast<uint32_t>(size.y));
    header[8] = bitdepth;
    header[9] = colourrgba;
    bool written = std::fwrite(signature, 1, sizeof signature, file) == sizeof signature &&
                   putchunk(file, "IHDR", header, sizeof header) &&
                   putchunk(file, "sRGB", &srgbperceptual, 1);
    for (size_t at = 0; written && at < streamed; at += chunkmax)
        written =
            putchunk(file, "IDAT", work.stream.data() + at, std::min(chunkmax, streamed - at));
    written = written && putchunk(file, "IEND", nullptr, 0) && std::fflush(file) == 0;
    return written ? 0 : errno ? errno : EIO;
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
    if (!input_read(path, bytes, error, png_maxbytes)) return false;
    if (png_decode(bytes, maxside, rgba, size, error)) return true;
    error = terminalsafe(std::string(path)) + ": " + error;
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
    if (size.x <= 0 || size.y <= 0) {
        error = std::string("cannot write ") + terminalsafe(path) + ": no pixels in a " +
                std::to_string(size.x) + "x" + std::to_string(size.y) + " image";
        return false;
    }
    std::string temporary;
    int fd = file_temporary(path, temporary, error);
    if (fd < 0) return false;
    std::FILE* file = fdopen(fd, "wb");
    int failure = file ? encode(file, rgba, size, level) : errno;
    if (!file) close(fd);
    if (file && std::fclose(file) != 0 && !failure) failure = errno;
    if (!failure && rename(temporary.c_str(), path) != 0) failure = errno;
    if (!failure) {
        leftover_drop(temporary);
        return true;
    }
    file_discard(temporary);
    error = std::string("cannot write ") + terminalsafe(path) + ": " + std::strerror(failure);
    return false;
}
