// The contact sheet: evenly picked frames of a run, box-filtered down, laid out in a grid and
// labelled with their times.
#include "fxhost/output/output.h"

#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace {

const unsigned char gapcolour[4] = {24, 24, 28, 255};
// the labels: text height and the dark box behind it, inset from the thumbnail's corner
constexpr float labelpixels = 14;
constexpr int labelpad = 3;            // pixels of box around the text
constexpr int labelinset = 4;          // pixels from the thumbnail's left and bottom edges
constexpr int boxkeeps = 2;            // of 5 parts of a pixel's colour under the box
const ivec2 labelroom(96, 48);         // the smallest thumbnail that takes a label
constexpr size_t fontlimit = 32 << 20; // bytes of a font file read
// a TrueType file: its header, then a record of 16 bytes for each table (tag, checksum, offset,
// length)
constexpr size_t fontheader = 12;
constexpr size_t fontrecord = 16;

// A label's coverage, 0 to 255, top row first.
struct label_t {
    std::vector<unsigned char> alpha;
    ivec2 size{0};
};

// Averages the frame's pixels under each thumbnail pixel; the thumbnail is opaque.
std::vector<unsigned char> boxfilter(const unsigned char* rgba, ivec2 from, ivec2 to) {
    std::vector<unsigned char> thumb(size_t(to.x) * to.y * 4);
    for (int y = 0; y < to.y; ++y) {
        const int y0 = y * from.y / to.y, y1 = std::max(y0 + 1, (y + 1) * from.y / to.y);
        for (int x = 0; x < to.x; ++x) {
            const int x0 = x * from.x / to.x, x1 = std::max(x0 + 1, (x + 1) * from.x / to.x);
            unsigned sum[3] = {0, 0, 0};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += rgba[(size_t(sy) * from.x + sx) * 4 + c];
            const unsigned count = unsigned(y1 - y0) * unsigned(x1 - x0);
            unsigned char* out = &thumb[(size_t(y) * to.x + x) * 4];
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<unsigned char>((sum[c] + count / 2) / count);
            out[3] = 255;
        }
    }
    return thumb;
}

// Opens the TrueType file `bytes` as `font`. stb_truetype reads without bounds, so first the
// table directory and every table it lists must lie within the bytes: a file cut short, or
// none of this kind, is refused, not read past its end.
bool openfont(const std::string& bytes, stbtt_fontinfo& font) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    auto big = [&](size_t at, int n) {
        uint64_t value = 0;
        for (int i = 0; i < n; ++i)
            value = value << 8 | data[at + i];
        return value;
    };
    if (bytes.size() < fontheader) return false;
    const uint64_t tables = big(4, 2);
    if (fontheader + tables * fontrecord > bytes.size()) return false;
    for (uint64_t i = 0; i < tables; ++i) {
        const size_t record = fontheader + i * fontrecord;
        if (big(record + 8, 4) + big(record + 12, 4) > bytes.size()) return false;
    }
    return stbtt_InitFont(&font, data, 0) != 0;
}

// `text` drawn in `font` at labelpixels high, on a baseline at the font's ascent.
label_t rasterize(const stbtt_fontinfo& font, const std::string& text) {
    const float scale = stbtt_ScaleForPixelHeight(&font, labelpixels);
    int ascent = 0, descent = 0, linegap = 0;
    stbtt_GetFontVMetrics(&font, &ascent, &descent, &linegap);
    const int baseline = static_cast<int>(std::ceil(ascent * scale));
    std::vector<float> pens; // where each character starts
    float pen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        int advance = 0, bearing = 0;
        stbtt_GetCodepointHMetrics(&font, text[i], &advance, &bearing);
        pens.push_back(pen);
        pen += advance * scale;
        if (i + 1 < text.size())
            pen += scale * stbtt_GetCodepointKernAdvance(&font, text[i], text[i + 1]);
    }
    label_t label;
    label.size = ivec2(static_cast<int>(std::ceil(pen)),
                       baseline + static_cast<int>(std::ceil(-descent * scale)));
    label.alpha.assign(size_t(label.size.x) * label.size.y, 0);
    for (size_t i = 0; i < text.size(); ++i) {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetCodepointBitmapBox(&font, text[i], scale, scale, &x0, &y0, &x1, &y1);
        const ivec2 size(x1 - x0, y1 - y0);
        if (size.x <= 0 || size.y <= 0) continue;
        std::vector<unsigned char> glyph(size_t(size.x) * size.y);
        stbtt_MakeCodepointBitmap(&font, glyph.data(), size.x, size.y, size.x, scale, scale,
                                  text[i]);
        const ivec2 at(static_cast<int>(std::lround(pens[i])) + x0, baseline + y0);
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x) {
                const ivec2 p = at + ivec2(x, y);
                if (p.x < 0 || p.y < 0 || p.x >= label.size.x || p.y >= label.size.y) continue;
                unsigned char& a = label.alpha[size_t(p.y) * label.size.x + p.x];
                a = std::max(a, glyph[size_t(y) * size.x + x]);
            }
    }
    return label;
}

// Puts `label` in white on a dark box into the lower left corner of the cell whose lower left
// pixel is `corner` in `rgba` (of `size`, bottom row first), within `cell` pixels.
void drawlabel(const label_t& label, std::vector<unsigned char>& rgba, ivec2 size, ivec2 corner,
               ivec2 cell) {
    const ivec2 box = label.size + 2 * labelpad;
    for (int y = 0; y < box.y && labelinset + y < cell.y; ++y) {
        for (int x = 0; x < box.x && labelinset + x < cell.x; ++x) {
            unsigned char* p =
                &rgba[(size_t(corner.y + labelinset + y) * size.x + corner.x + labelinset + x) * 4];
            // the text's rows run top first, the sheet's bottom first
            const ivec2 t(x - labelpad, label.size.y - 1 - (y - labelpad));
            const bool intext = t.x >= 0 && t.y >= 0 && t.x < label.size.x && t.y < label.size.y;
            const unsigned a = intext ? label.alpha[size_t(t.y) * label.size.x + t.x] : 0;
            for (int c = 0; c < 3; ++c) {
                const unsigned under = p[c] * boxkeeps / 5;
                p[c] = static_cast<unsigned char>(under + ((255 - under) * a + 127) / 255);
            }
        }
    }
}

} // namespace

std::string sheet_init(contactsheet_t& sheet, int64_t totalframes, ivec2 framesize, double start,
                       double fps, const std::string& fontpath) {
    sheet = contactsheet_t{};
    sheet.framesize = framesize;
    sheet.start = start;
    sheet.fps = fps;
    const int width = std::min(sheet_thumbwidth, framesize.x);
    const int height = std::max(1, (width * framesize.y + framesize.x / 2) / framesize.x);
    sheet.thumbsize = ivec2(width, height);
    // evenly from the first frame to the last, rounded to the nearest frame
    const int64_t count = std::clamp<int64_t>(totalframes, 0, sheet_maxthumbs);
    for (int64_t i = 0; i < count; ++i)
        sheet.picks.push_back(count == 1 ? 0
                                         : (i * (totalframes - 1) + (count - 1) / 2) / (count - 1));
    sheet.thumbs.resize(count);

    // the labels' font, checked now so that a sheet without labels is said before the run
    if (width < labelroom.x || height < labelroom.y)
        return "contact sheet: thumbnails of " + std::to_string(width) + "x" +
               std::to_string(height) + " are too small for their times; made without labels";
    std::string error;
    stbtt_fontinfo font;
    if (!file_read(fontpath, sheet.font, error, fontlimit)) {
        sheet.font.clear();
        return "contact sheet: made without time labels: " + error;
    }
    if (!openfont(sheet.font, font)) {
        sheet.font.clear();
        return "contact sheet: made without time labels: " + terminalsafe(fontpath) +
               ": not a TrueType font";
    }
    return "";
}

bool sheet_wants(const contactsheet_t& sheet, int64_t frame) {
    return std::binary_search(sheet.picks.begin(), sheet.picks.end(), frame);
}

void sheet_add(contactsheet_t& sheet, int64_t frame, const unsigned char* rgba) {
    auto pick = std::lower_bound(sheet.picks.begin(), sheet.picks.end(), frame);
    if (pick == sheet.picks.end() || *pick != frame) return;
    sheet.thumbs[pick - sheet.picks.begin()] = boxfilter(rgba, sheet.framesize, sheet.thumbsize);
}

bool sheet_write(const contactsheet_t& sheet, const std::string& path, std::string& error,
                 std::string* temporary) {
    std::vector<size_t> added; // the thumbnails added, by their pick
    for (size_t i = 0; i < sheet.thumbs.size(); ++i)
        if (!sheet.thumbs[i].empty()) added.push_back(i);
    if (added.empty()) {
        error = "contact sheet " + terminalsafe(path) + ": no frames were added";
        return false;
    }

    // the grid: rows of sheet_columns, gaps between and around the cells
    const ivec2 t = sheet.thumbsize;
    const int count = static_cast<int>(added.size());
    const int columns = std::min(count, sheet_columns);
    const int rows = (count + columns - 1) / columns;
    const ivec2 size(columns * t.x + (columns + 1) * sheet_gap,
                     rows * t.y + (rows + 1) * sheet_gap);
    std::vector<unsigned char> rgba(size_t(size.x) * size.y * 4);
    for (size_t p = 0; p < rgba.size(); p += 4)
        std::copy(gapcolour, gapcolour + 4, &rgba[p]);

    // cells fill left to right, top row first; the pixels run bottom row first
    stbtt_fontinfo font;
    const bool labelled = !sheet.font.empty() && openfont(sheet.font, font);
    for (int i = 0; i < count; ++i) {
        const int left = sheet_gap + (i % columns) * (t.x + sheet_gap);
        const int bottom = size.y - (sheet_gap + (i / columns) * (t.y + sheet_gap)) - t.y;
        const std::vector<unsigned char>& thumb = sheet.thumbs[added[i]];
        for (int y = 0; y < t.y; ++y)
            std::copy_n(&thumb[size_t(y) * t.x * 4], size_t(t.x) * 4,
                        &rgba[(size_t(bottom + y) * size.x + left) * 4]);
        // its time in the lower left corner
        const double time = sheet.start + sheet.picks[added[i]] / sheet.fps;
        if (labelled)
            drawlabel(rasterize(font, timetext(time)), rgba, size, ivec2(left, bottom), t);
    }
    // into a new file beside the sheet, when asked, that png_write then replaces whole
    std::string written = path;
    if (temporary) {
        int fd = file_temporary(path, *temporary, error);
        if (fd < 0) {
            error = "contact sheet: " + error;
            return false;
        }
        close(fd);
        written = *temporary;
    }
    if (png_write(written.c_str(), rgba.data(), size, error)) return true;
    if (temporary) {
        file_discard(*temporary);
        size_t at = error.find(*temporary);
        if (at != std::string::npos) error.replace(at, temporary->size(), path);
        temporary->clear();
    }
    error = "contact sheet: " + error;
    return false;
}
