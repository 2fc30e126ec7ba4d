// PNG files: bad bytes are refused before their pixels are allocated.
#include "fxhost/fxhost.h"
#include "tests/tests.h"

#include <gtest/gtest.h>

TEST(PngFiles, BadBytesAreRefusedBeforeTheirPixels) {
    const int limit = 64;
    const std::string good = png_blackgrey(ivec2(limit, 3));
    std::string corrupt = good;
    corrupt[good.size() - 20] ^= 0x5a; // inside the image data: its checksum fails
    struct row {
        std::string name;
        std::string bytes;
        std::string reason;
        bool fromheader; // refused before any pixel is allocated
    };
    const row rows[] = {
        {"empty", "", "empty file", true},
        {"text", "just some text, long enough", "no PNG signature", true},
        {"the signature alone", good.substr(0, 8), "", true},
        {"truncated", good.substr(0, good.size() / 2), "", false},
        {"corrupt", corrupt, "", false},
        {"one pixel too wide", png_blackgrey(ivec2(limit + 1, 1)), "65x1 pixels, larger than",
         true},
        {"one pixel too tall", png_blackgrey(ivec2(1, limit + 1)), "1x65 pixels, larger than",
         true},
        {"a bomb", png_blackgrey(ivec2(20000)), "20000x20000 pixels, larger than the limit of 64",
         true},
    };
    for (const row& r : rows) {
        std::vector<unsigned char> rgba;
        ivec2 size(-1);
        std::string error;
        EXPECT_FALSE(png_decode(r.bytes, limit, rgba, size, error)) << r.name;
        EXPECT_NE(error, "") << r.name;
        EXPECT_NE(error.find(r.reason), std::string::npos) << r.name << ": " << error;
        if (r.fromheader) {
            EXPECT_EQ(rgba.capacity(), 0u) << r.name << ": pixels allocated";
        }
    }
    std::vector<unsigned char> rgba;
    ivec2 size;
    std::string error;
    ASSERT_TRUE(png_decode(good, limit, rgba, size, error)) << error;
    EXPECT_EQ(size, ivec2(limit, 3));
}
