// The command line's values read whole and range-checked, user text quoted for messages, and
// the nearest known key of a mistyped one. No GL.
#include "fxhost/fxhost.h"

#include <gtest/gtest.h>

#include <string>

// Well-formed UTF-8 characters pass through whole, while a malformed sequence is escaped byte by
// byte, so the cut sequence \xe2\x80 becomes two separate escapes.
TEST(Quote, ControlBytesAndBadUtf8AreEscapedAndLongTextIsCut) {
    struct row {
        // A std::string, since a C string would end at the NUL byte that one row holds.
        std::string text;
        std::string quoted;
    };
    // The length comes from quotedbytes, so these rows sit on the limit itself: exactly that many
    // bytes stay uncut, and one more puts "..." after the closing quote.
    const std::string eighty(quotedbytes, 'x');
    const row rows[] = {
        {"plain text", "\"plain text\""},
        {"red \x1b[31m", "\"red \\x1b[31m\""},
        {std::string("a\0b", 3), "\"a\\0b\""},
        {"tab\tline\nend\r", "\"tab\\tline\\nend\\r\""},
        {"say \"hi\" \\", "\"say \\\"hi\\\" \\\\\""},
        {"del \x7f", "\"del \\x7f\""},
        {"caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x8e\x86",
         "\"caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x8e\x86\""},
        {"c1 \xc2\x9b", "\"c1 \\xc2\\x9b\""},             // a C1 control: CSI
        {"lone \xff \x80", "\"lone \\xff \\x80\""},       // no UTF-8
        {"overlong \xc0\xaf", "\"overlong \\xc0\\xaf\""}, // '/' in two bytes
        {"surrogate \xed\xa0\x80", "\"surrogate \\xed\\xa0\\x80\""},
        {"cut \xe2\x80", "\"cut \\xe2\\x80\""}, // a sequence cut short
        {eighty, "\"" + eighty + "\""},
        {eighty + "y", "\"" + eighty + "\"..."},
        {std::string(quotedbytes - 1, 'x') + "\xc3\xa9",
         "\"" + std::string(quotedbytes - 1, 'x') + "\"..."}, // no half character
        {std::string(10 << 20, '\x1b'), "\"" +
                                            [] {
                                                // The limit counts bytes of the input and not of the
                                                // output: quotedbytes escape bytes are kept, and
                                                // each grows to the four characters \x1b.
                                                std::string s;
                                                for (size_t i = 0; i < quotedbytes; ++i)
                                                    s += "\\x1b";
                                                return s;
                                            }() +
                                            "\"..."},
    };
    // The expected text labels a failure because it is short and escaped, where r.text may hold
    // raw control bytes or ten megabytes.
    for (const row& r : rows)
        EXPECT_EQ(quote(r.text), r.quoted) << r.quoted;
}

TEST(Quote, TerminalSafeEscapesOnlyWhatATerminalActsOnAndCutsNothing) {
    const std::string wide(200, 'x');
    // Quotes and backslashes stay single here, unlike in quote(), and no quotes are put around the
    // text.
    EXPECT_EQ(terminalsafe("say \"hi\" \\ " + wide), "say \"hi\" \\ " + wide);
    // The newline is escaped too, so the result stays on one line.
    EXPECT_EQ(terminalsafe("--fps = 1\x1b[2J\xff\n"), "--fps = 1\\x1b[2J\\xff\\n");
}

TEST(Quote, ShownKeepsPlainWordsAndQuotesTheRest) {
    EXPECT_EQ(shown("do.todnak"), "do.todnak");
    EXPECT_EQ(shown("two words"), "\"two words\"");
    EXPECT_EQ(shown("esc\x1b"), "\"esc\\x1b\"");
    // Empty text is quoted so that it still shows up in a message.
    EXPECT_EQ(shown(""), "\"\"");
}

TEST(Values, SetReadsIntsFloatsAndPairsAndRefusesTheRest) {
    struct row {
        const char* text;
        bool read;
        // One text is readable as all three types: 1.5 gives the int 1, the float 1.5 and both
        // vector components 1.5, while the pair 2,3.5 gives its first number as int and float.
        storage_t::value_t value; // when read: i, f, v.x and v.y
    };
    // The int range bounds whole numbers even though a float could hold more: -2147483648 is read,
    // 2147483648 is one past INT_MAX and refused.
    const row rows[] = {
        {"k=7", true, {7, 7.0f, vec2(7.0f)}},
        {"k=-2147483648", true, {INT_MIN, -2147483648.0f, vec2(-2147483648.0f)}},
        {"k=1.5", true, {1, 1.5f, vec2(1.5f)}},
        {"k=1e-3", true, {0, 1e-3f, vec2(1e-3f)}},
        {"k=2,3.5", true, {2, 2.0f, vec2(2.0f, 3.5f)}},
        {"k=nan", false, {}},
        {"k=inf", false, {}},
        {"k=1,nan", false, {}},
        {"k=nan,1", false, {}},
        {"k=1e39", false, {}}, // past float
        {"k=1,2,3", false, {}},
        {"k=1,", false, {}},
        {"k=1.5x", false, {}},
        {"k= 1", false, {}},
        {"k=", false, {}},
        {"=1", false, {}},
        {"k", false, {}},
        {"k=2147483648", false, {}},
    };
    for (const row& r : rows) {
        // A fresh store for each row, so a "k" set by an earlier row can't satisfy a later one.
        storage_t store;
        std::string error = parseset(r.text, store);
        EXPECT_EQ(error.empty(), r.read) << r.text << ": " << error;
        if (!r.read) {
            // A refusal has to name the offending text in its quoted form and leave the store as
            // it was.
            EXPECT_NE(error.find(quote(r.text)), std::string::npos) << error;
            EXPECT_TRUE(store.values.empty()) << r.text;
            continue;
        }
        EXPECT_EQ(store.get("k"), r.value.i) << r.text;
        EXPECT_EQ(store.getf("k"), r.value.f) << r.text;
        EXPECT_EQ(store.getvec2("k"), r.value.v) << r.text;
    }
}

TEST(Values, ColoursAreHexOrThreeNumbersFromZeroToOne) {
    struct row {
        const char* text;
        // Tells a well-formed colour with a value outside 0 to 1 (range) from text that is no
        // colour at all (none). Form comes first: "1,2,3.png" is none, although its 2 is also too
        // large.
        std::errc read;
        glm::vec4 colour; // when read
    };
    // A value-initialised errc is zero, which stands for no error.
    const std::errc ok{}, range = std::errc::result_out_of_range,
                          none = std::errc::invalid_argument;
    const row rows[] = {
        {"#ff0080", ok, glm::vec4(1.0f, 0.0f, 128 / 255.0f, 1.0f)},
        {"0,0.5,1", ok, glm::vec4(0.0f, 0.5f, 1.0f, 1.0f)},
        {"1.5,0,0", range, {}},
        {"0,-0.1,0", range, {}},
        {"nan,0,0", range, {}},
        {"0,0,inf", range, {}},
        {"0,0,1e39", range, {}},
        {"#-1-1-1", none, {}}, // no hex digits: sscanf's %2x took them as -1
        {"#+f+f+f", none, {}},
        {"#12", none, {}},
        {"0,0", none, {}},
        {"logo.png", none, {}},
        {"1,2,3.png", none, {}},
    };
    for (const row& r : rows) {
        // No valid colour has a component of -1, so finding it afterwards shows that a failed
        // parse wrote nothing.
        glm::vec4 colour(-1.0f);
        EXPECT_EQ(parsecolour(r.text, colour), r.read) << r.text;
        EXPECT_EQ(colour, r.read == ok ? r.colour : glm::vec4(-1.0f)) << r.text;
    }
}

TEST(Values, LoopAndSizeReadWholeAndInRange) {
    struct row {
        const char* text;
        bool read;
    };
    // A loop needs a finite start of at least 0 and a finite end strictly after it, hence "1:1" is
    // refused.
    const row loops[] = {{"0:1", true},   {"1.5:2", true},  {"2:1", false},   {"1:1", false},
                         {"-1:1", false}, {"nan:1", false}, {"0:nan", false}, {"0:inf", false},
                         {"1", false},    {"0:1:2", false}, {"0:1s", false},  {":1", false}};
    for (const row& r : loops) {
        double a = -1, b = -1;
        std::string error = parseloop(r.text, a, b);
        EXPECT_EQ(error.empty(), r.read) << r.text << ": " << error;
        if (!r.read) {
            // The start must stay unwritten even where it is a good number by itself, as in "2:1"
            // or "0:1s".
            EXPECT_EQ(a, -1) << r.text;
        }
    }
    const row sizes[] = {{"64x36", true},    {"0x36", false},  {"64x", false},
                         {"64x36x1", false}, {"1e3x2", false}, {"x", false}};
    for (const row& r : sizes) {
        ivec2 size(-1);
        std::string error = parsesize(r.text, size);
        EXPECT_EQ(error.empty(), r.read) << r.text << ": " << error;
        // One check covers both outcomes because 64x36 is the only size accepted here; another
        // accepted size would need its expected value in the row.
        EXPECT_EQ(size == ivec2(64, 36), r.read) << r.text;
    }
}

// Effect time as the title and the contact sheet show it: to the nearest hundredth, a time
// whose hundredths a double holds just below them (0.29 is 0.28999...) too.
TEST(Values, TimesAreShownToTheNearestHundredth) {
    struct row {
        double seconds;
        const char* shown;
    };
    // Rounding comes before the split into minutes and seconds: 59.999 is 5999.9 hundredths,
    // rounds to 6000 and carries into 01:00.00. Minutes run on past 59 without an hours field, and
    // negative times show as zero.
    const row rows[] = {
        {0, "00:00.00"},     {0.29, "00:00.29"},     {0.57, "00:00.57"},   {1.13, "00:01.13"},
        {0.004, "00:00.00"}, {0.006, "00:00.01"},    {59.994, "00:59.99"}, {59.999, "01:00.00"},
        {61.5, "01:01.50"},  {3599.996, "60:00.00"}, {-0.004, "00:00.00"}, {-2, "00:00.00"},
    };
    for (const row& r : rows)
        EXPECT_EQ(timetext(r.seconds), r.shown) << r.seconds;
}

TEST(Keys, NearestKeyIsCloseOrNone) {
    const std::vector<std::string> known = {"effureso", "effutime", "partic.reset", "showdis",
                                            "do.todnak"};
    struct row {
        const char* key;
        // Empty when no known key is close enough to suggest.
        const char* nearest;
    };
    // "do.tdnk" lacks the o and the a of "do.todnak", two edits; "do.tdn" lacks the k as well, and
    // that third edit loses the suggestion.
    const row rows[] = {
        {"do.todank", "do.todnak"}, // two neighbours swapped
        {"showdsi", "showdis"},
        {"showdis2", "showdis"},
        {"partic_reset", "partic.reset"},
        {"effutim", "effutime"},
        {"do.tdnk", "do.todnak"}, // two edits: the most that is still close
        {"do.tdn", ""},           // three
        {"zoom", ""},
        {"x", ""},
        {"do.todnak", ""}, // itself is no suggestion
    };
    for (const row& r : rows)
        EXPECT_EQ(nearestkey(r.key, known), r.nearest) << r.key;
}
