// MIDI mappings as plain data: the file read (a bad line named by its place) and written back,
// messages read, values scaled to a parameter's range, notes as once keys and toggles.
#include "fxhost/inputs/inputs.h"
#include "tests/tests.h"

#include <fstream>

namespace {

// A failed parse is a non-fatal check, so the mappings come back either way; a test that indexes
// them has to assert their count first.
std::vector<midimap_t> parsed(const std::string& text) {
    std::vector<midimap_t> maps;
    std::string error;
    EXPECT_TRUE(midi_parse(text, "map.txt", maps, error)) << error;
    return maps;
}

// The channel counts from 1, as in a mapping file, not from 0 as in a message's status byte.
midievent_t event(midikind_t kind, int channel, int number, int value) {
    return midievent_t{midicontrol_t{kind, channel, number}, value};
}

} // namespace

// The text mixes what the reader has to allow: a whole-line comment, a trailing one, an empty
// line, leading spaces, a tab between words, and a last line without a newline. Order is kept, so
// the mappings can be checked by index.
TEST(Midi, ParsesMappingsCommentsAndBlankLines) {
    std::vector<midimap_t> maps = parsed("# a controller\n"
                                         "cc 1 74 do.todnak   # the big knob\n"
                                         "\n"
                                         "  note\t10 36 partic.reset\n"
                                         "note 16 127 showdis");
    ASSERT_EQ(maps.size(), 3u);
    EXPECT_EQ(maps[0].control, (midicontrol_t{midikind_t::cc, 1, 74}));
    EXPECT_EQ(maps[0].key, "do.todnak");
    EXPECT_EQ(maps[1].control, (midicontrol_t{midikind_t::note, 10, 36}));
    EXPECT_EQ(maps[1].key, "partic.reset");
    EXPECT_EQ(maps[2].control, (midicontrol_t{midikind_t::note, 16, 127}));
}

TEST(Midi, ABadLineIsNamedByFileAndLine) {
    struct badcase_t {
        const char* text;
        const char* error;
    };
    const badcase_t cases[] = {
        {"cc 1 74", "map.txt:1: a mapping is KIND CHANNEL NUMBER KEY"},
        {"# ok\ncc 1 74 do.todnak extra", "map.txt:2: a mapping is KIND"},
        {"pc 1 2 do.todnak", "map.txt:1: the kind is cc or note, not pc"},
        {"cc 0 2 do.todnak", "map.txt:1: the channel is a whole number from 1 to 16, not 0"},
        {"cc 17 2 do.todnak", "map.txt:1: the channel is a whole number from 1 to 16, not 17"},
        {"cc x 2 do.todnak", "map.txt:1: the channel is"},
        {"note 1 128 showdis", "map.txt:1: the number is a whole number from 0 to 127, not 128"},
        {"note 1 -1 showdis", "map.txt:1: the number is"},
        {"cc 1 2 do.todnack", "map.txt:1: do.todnack is no parameter a mapping can set"},
        {"cc 1 2 effutime", "map.txt:1: effutime is no parameter"},
        {"cc 1 2 do.todnak\n\ncc 1 2 showdis", "map.txt:3: cc 1 2 is mapped already, on line 1"},
    };
    for (const badcase_t& c : cases) {
        std::vector<midimap_t> maps = {midimap_t{{}, "showdis"}};
        std::string error;
        EXPECT_FALSE(midi_parse(c.text, "map.txt", maps, error)) << c.text;
        // Searching backwards from position 0 can match just at the start, so this is a prefix
        // test; a row may give only the beginning of its message.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << "\n  gave: " << error;
        EXPECT_EQ(maps.size(), 1u) << "a bad file leaves the mappings as they were: " << c.text;
    }
}

TEST(Midi, SavedAndReadBackTheSame) {
    // Nothing here creates the "sub" folder: the save is expected to make it.
    std::string path = scratchdir("midimap") + "/sub/map.txt";
    std::vector<midimap_t> maps;
    midi_map(maps, midicontrol_t{midikind_t::cc, 3, 7}, "do.todnak");
    midi_map(maps, midicontrol_t{midikind_t::note, 10, 36}, "partic.reset");
    // The control is what identifies a mapping. Mapping cc 3 7 a second time changes the key of
    // the entry at index 0 and adds none, so the count stays 2 and index 0 reads back as showdis.
    midi_map(maps, midicontrol_t{midikind_t::cc, 3, 7}, "showdis"); // learnt again: replaced
    ASSERT_EQ(maps.size(), 2u);
    std::string error;
    ASSERT_TRUE(midi_save(path, maps, error)) << error;
    std::vector<midimap_t> back;
    ASSERT_TRUE(midi_load(path, back, error)) << error;
    ASSERT_EQ(back.size(), maps.size());
    for (size_t i = 0; i < maps.size(); ++i) {
        EXPECT_EQ(back[i].control, maps[i].control);
        EXPECT_EQ(back[i].key, maps[i].key);
    }
    EXPECT_EQ(back[0].key, "showdis");
}

TEST(Midi, AMissingFileIsNoMappingsAndAFolderIsRefused) {
    std::string dir = scratchdir("midimissing");
    // Starts with one mapping, so that the load of a missing file can be seen to empty the list as
    // well as succeed.
    std::vector<midimap_t> maps = {midimap_t{{}, "showdis"}};
    std::string error;
    EXPECT_TRUE(midi_load(dir + "/none.txt", maps, error)) << error;
    EXPECT_TRUE(maps.empty());
    EXPECT_FALSE(midi_load(dir, maps, error));
    // The message has to contain the path, or the user could not tell which file was meant.
    EXPECT_NE(error.find(dir), std::string::npos) << error;
    EXPECT_FALSE(midi_save(dir, maps, error)) << "a folder is not written over";
}

// Values 0 to 127 are spread linearly over the range and rounded to a whole number. For do.todnak,
// from -1 to 254, 64 gives -1 + 255 * 64 / 127 = 127.504, so 128, and 63 gives 125.496, so 125.
// For showdis, from 0 to 1, the switch falls between 63 (0.496) and 64 (0.504). Whole results are
// why floats can be compared exactly.
TEST(Midi, ValuesScaleOverTheParametersRange) {
    struct scalecase_t {
        const char* key;
        int value;
        float scaled;
    };
    const scalecase_t cases[] = {
        {"do.todnak", 0, -1},   {"do.todnak", 127, 254}, {"do.todnak", 64, 128}, // 127.5 up
        {"do.todnak", 63, 125}, {"do.todnak", 1, 1},     {"showdis", 63, 0},
        {"showdis", 64, 1},     {"showdis", 127, 1},     {"partic.reset", 0, 0},
    };
    for (const scalecase_t& c : cases)
        EXPECT_EQ(midi_scale(c.key, c.value), c.scaled) << c.key << " " << c.value;
}

TEST(Midi, MessagesReadAsControlChangesAndNoteOns) {
    struct bytescase_t {
        std::vector<unsigned char> bytes;
        bool taken;
        midievent_t event;
    };
    // The status byte's high four bits give the kind and its low four bits the channel less one:
    // 0xBF is a control change on channel 16, 0x99 a note on for channel 10. Messages shorter than
    // three bytes, even an empty one, must be turned down without reading past their end.
    const bytescase_t cases[] = {
        {{0xB0, 74, 100}, true, event(midikind_t::cc, 1, 74, 100)},
        {{0xBF, 0, 0}, true, event(midikind_t::cc, 16, 0, 0)},
        {{0x99, 36, 90}, true, event(midikind_t::note, 10, 36, 90)},
        {{0x99, 36, 0}, false, {}},  // a note on of velocity 0 is a note off
        {{0x89, 36, 64}, false, {}}, // a note off
        {{0xC0, 5}, false, {}},      // a program change
        {{0xF8}, false, {}},         // a clock
        {{}, false, {}},
    };
    for (const bytescase_t& c : cases) {
        midievent_t got;
        ASSERT_EQ(midi_event(c.bytes, got), c.taken) << int(c.bytes.empty() ? 0 : c.bytes[0]);
        // A message not taken has no event to compare; its row holds an empty one.
        if (!c.taken) continue;
        EXPECT_EQ(got.control, c.event.control);
        EXPECT_EQ(got.value, c.event.value);
    }
}

TEST(Midi, NotesAreOnceKeysAndTogglesControlChangesScale) {
    std::vector<midimap_t> maps = parsed("cc 1 74 do.todnak\n"
                                         "note 10 36 partic.reset\n"
                                         "note 10 38 showdis\n"
                                         "note 10 40 do.todnak\n"
                                         "cc 2 1 showdis\n");
    // Shared by the rows below and passed to every call: it carries a toggle's state from one note
    // to the next.
    std::map<std::string, float> toggles;
    struct sentcase_t {
        midievent_t event;
        const char* key; // "" for no command
        float value;
    };
    // The order of the rows matters: the three notes on showdis give 1, 0, 1 because each turns
    // over what the one before left, whatever its velocity. A control change sets the scaled value
    // instead, so the last row gives 0 from its own value.
    const sentcase_t cases[] = {
        {event(midikind_t::cc, 1, 74, 127), "do.todnak", 254},
        {event(midikind_t::cc, 1, 74, 0), "do.todnak", -1},
        {event(midikind_t::cc, 1, 75, 0), "", 0},                 // not mapped
        {event(midikind_t::cc, 2, 74, 0), "", 0},                 // another channel
        {event(midikind_t::note, 10, 36, 1), "partic.reset", 1},  // a once key, soft or hard
        {event(midikind_t::note, 10, 36, 127), "partic.reset", 1},
        {event(midikind_t::note, 10, 38, 5), "showdis", 1},       // from its initial 0
        {event(midikind_t::note, 10, 38, 127), "showdis", 0},
        {event(midikind_t::note, 10, 38, 127), "showdis", 1},
        {event(midikind_t::note, 10, 40, 127), "do.todnak", 254}, // the velocity, scaled
        {event(midikind_t::cc, 2, 1, 0), "showdis", 0},           // a fader on a checkbox
    };
    for (const sentcase_t& c : cases) {
        std::string sent = midi_controltext(c.event.control) + " " + std::to_string(c.event.value);
        std::vector<command_t> out = midi_commands(maps, c.event, toggles);
        if (std::string(c.key).empty()) {
            EXPECT_TRUE(out.empty()) << sent;
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << sent;
        EXPECT_EQ(out[0].verb, verb_t::set) << sent;
        EXPECT_EQ(out[0].key, c.key) << sent;
        EXPECT_EQ(out[0].value, c.value) << sent;
        // The sender's text names the control, such as "MIDI cc 1 74", so a command can be traced
        // to the knob or key that caused it.
        EXPECT_EQ(out[0].from, "MIDI " + midi_controltext(c.event.control)) << sent;
    }
}
