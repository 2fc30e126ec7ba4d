// The contact sheet: evenly picked frames of a run, box-filtered down and laid out in a grid.
#include "fxhost/output/output.h"

#include <algorithm>

namespace {

const unsigned char gapcolour[4] = {24, 24, 28, 255};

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

} // namespace

void sheet_init(contactsheet_t& sheet, int64_t totalframes, ivec2 framesize) {
    sheet = contactsheet_t{};
    sheet.framesize = framesize;
    const int width = std::min(sheet_thumbwidth, framesize.x);
    const int height = std::max(1, (width * framesize.y + framesize.x / 2) / framesize.x);
    sheet.thumbsize = ivec2(width, height);
    // evenly from the first frame to the last, rounded to the nearest frame
    const int64_t count = std::clamp<int64_t>(totalframes, 0, sheet_maxthumbs);
    for (int64_t i = 0; i < count; ++i)
        sheet.picks.push_back(count == 1 ? 0
                                         : (i * (totalframes - 1) + (count - 1) / 2) / (count - 1));
    sheet.thumbs.resize(count);
}

bool sheet_wants(const contactsheet_t& sheet, int64_t frame) {
    return std::binary_search(sheet.picks.begin(), sheet.picks.end(), frame);
}

void sheet_add(contactsheet_t& sheet, int64_t frame, const unsigned char* rgba) {
    auto pick = std::lower_bound(sheet.picks.begin(), sheet.picks.end(), frame);
    if (pick == sheet.picks.end() || *pick != frame) return;
    sheet.thumbs[pick - sheet.picks.begin()] = boxfilter(rgba, sheet.framesize, sheet.thumbsize);
}

bool sheet_write(const contactsheet_t& sheet, const std::string& path, std::string& error) {
    std::vector<const std::vector<unsigned char>*> added;
    for (const auto& thumb : sheet.thumbs)
        if (!thumb.empty()) added.push_back(&thumb);
    if (added.empty()) {
        error = "contact sheet " + path + ": no frames were added";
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
    for (int i = 0; i < count; ++i) {
        const int left = sheet_gap + (i % columns) * (t.x + sheet_gap);
        const int bottom = size.y - (sheet_gap + (i / columns) * (t.y + sheet_gap)) - t.y;
        for (int y = 0; y < t.y; ++y)
            std::copy_n(&(*added[i])[size_t(y) * t.x * 4], size_t(t.x) * 4,
                        &rgba[(size_t(bottom + y) * size.x + left) * 4]);
    }
    if (png_write(path.c_str(), rgba.data(), size, error)) return true;
    error = "contact sheet: " + error;
    return false;
}
