// The command console's lines as commands, the keys and values `set` may take, the reader's
// lines into the queue with a bad one named by its line, and the window's take of the queue:
// a few a frame, a seek or shot ending the frame's, a wait holding the rest for its seconds.
#include "fxhost/inputs/inputs.h"
#include "fxhost/panel/panel.h"
#include "tests/tests.h"

#include <cstdio>
#include <fstream>

// Each row goes through command_parse, and each field of the command is compared, those its verb
// has no use for too: a seek must leave key and path empty and value 0, and a set must leave
// seconds 0.
TEST(Console, LinesReadAsCommands) {
    struct row_t {
        const char* line;
        lineparse_t parsed;
        verb_t verb;
        const char* key;
        float value;
        double seconds;
        const char* path;
    };
    // Blanks around a line, a carriage return among them, do not count, but those inside a shot's
    // path do: "shot out/a b.png " gives "out/a b.png". A # starts a comment even after leading
    // blanks.
    const row_t rows[] = {
        {"set do.todnak 100", lineparse_t::command, verb_t::set, "do.todnak", 100, 0, ""},
        {"  set showdis 1  \r", lineparse_t::command, verb_t::set, "showdis", 1, 0, ""},
        {"set do.todnak -1", lineparse_t::command, verb_t::set, "do.todnak", -1, 0, ""},
        {"seek 12.5", lineparse_t::command, verb_t::seek, "", 0, 12.5, ""},
        {"seek 0", lineparse_t::command, verb_t::seek, "", 0, 0, ""},
        {"wait 0.25", lineparse_t::command, verb_t::wait, "", 0, 0.25, ""},
        {"play", lineparse_t::command, verb_t::play, "", 0, 0, ""},
        {"pause", lineparse_t::command, verb_t::pause, "", 0, 0, ""},
        {"quit", lineparse_t::command, verb_t::quit, "", 0, 0, ""},
        {"shot", lineparse_t::command, verb_t::shot, "", 0, 0, ""},
        {"shot out/a b.png ", lineparse_t::command, verb_t::shot, "", 0, 0, "out/a b.png"},
        {"", lineparse_t::nothing, verb_t::set, "", 0, 0, ""},
        {"   \t", lineparse_t::nothing, verb_t::set, "", 0, 0, ""},
        {"# seek 3", lineparse_t::nothing, verb_t::set, "", 0, 0, ""},
        {"  #set showdis 1", lineparse_t::nothing, verb_t::set, "", 0, 0, ""},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.line);
        command_t c;
        // Set before the parse and compared after it: command_parse must leave the source of the
        // command as its caller named it.
        c.from = "here";
        std::string error;
        ASSERT_EQ(command_parse(r.line, c, error), r.parsed) << error;
        EXPECT_EQ(error, "");
        // A blank line or a comment gives no command, so the rest of its row is filler and is not
        // compared.
        if (r.parsed != lineparse_t::command) continue;
        EXPECT_EQ(c.verb, r.verb);
        EXPECT_EQ(c.key, r.key);
        EXPECT_EQ(c.value, r.value);
        EXPECT_EQ(c.seconds, r.seconds);
        EXPECT_EQ(c.path, r.path);
        EXPECT_EQ(c.from, "here");
    }
}

// Each line must come back as bad with an error that contains the row's text. Only a part is
// matched, so wording around it may change without breaking a row.
TEST(Console, BadLinesSayWhy) {
    struct row_t {
        const char* line;
        const char* says;
    };
    // The rows cover unknown verbs (case counts), wrong numbers of arguments, text that is no
    // finite number, values out of range or not whole, and keys that are misspelt, unknown or
    // reserved.
    const row_t rows[] = {
        {"jump 3", "unknown command \"jump\""},
        {"SEEK 3", "unknown command"},
        {"set do.todnak", "expected set KEY VALUE"},
        {"set do.todnak 1 2", "expected set KEY VALUE"},
        {"set do.todnak many", "expected a number, not \"many\""},
        {"set do.todnak 1e", "expected a number"},
        {"set do.todnak nan", "expected a number"},
        {"set do.todnak 255", "do.todnak takes a whole number from -1 to 254, not 255"},
        {"set do.todnak 10.5", "whole number"},
        {"set showdis 2", "showdis takes"},
        {"set do.todnk 3", "did you mean do.todnak?"},
        {"set nothing 3", "no parameter \"nothing\""},
        {"set effutime 3", "effutime is set by fxhost itself"},
        {"seek", "expected seek SECONDS"},
        {"seek -1", "expected seconds from 0 on, not \"-1\""},
        {"seek 1 2", "expected seek SECONDS"},
        {"seek inf", "expected seconds"},
        {"wait soon", "expected seconds"},
        {"play now", "play takes nothing after it"},
        {"quit 0", "quit takes nothing"},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.line);
        command_t c;
        std::string error;
        EXPECT_EQ(command_parse(r.line, c, error), lineparse_t::bad);
        EXPECT_NE(error.find(r.says), std::string::npos) << error;
    }
}

TEST(Console, TheReaderPutsEachLineAndNamesABadOne) {
    std::string path = scratchdir("console") + "/commands.txt";
    std::ofstream(path) << "pause\n\n# a comment\nseek 2\nbad line\nset showdis 1\n"
                        << std::string(5000, 'x') << "\nshot at end.png"; // no newline at its end
    console_t console;
    std::string error;
    ASSERT_TRUE(console_open(console, path, error)) << error;
    commandqueue_t queue;
    int woken = 0;
    testing::internal::CaptureStderr();
    console_start(console, queue, [&] { ++woken; });
    // The fourth command stands on the last line, so once it is queued the reader has been past
    // the bad line and the overlong one. Stopping sooner could lose commands or messages.
    bool held = eventually([&] { return holding(queue, 4); });
    console_stop(console);
    // The capture ends before the wait is asserted, since a failed ASSERT returns from the test
    // and would leave stderr captured.
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(held);
    size_t dropped = 0;
    std::vector<command_t> taken = commands_take(queue, 10, dropped);
    ASSERT_EQ(taken.size(), 4u);
    // A plain int with no lock, so it is read only after console_stop. One wake for each command
    // queued, none for the lines passed over.
    EXPECT_EQ(woken, 4);
    EXPECT_EQ(taken[0].verb, verb_t::pause);
    EXPECT_EQ(taken[0].from, "--commands " + path + ":1");
    EXPECT_EQ(taken[1].seconds, 2);
    EXPECT_EQ(taken[2].key, "showdis");
    EXPECT_EQ(taken[2].from, "--commands " + path + ":6");
    EXPECT_EQ(taken[3].path, "at end.png");
    EXPECT_NE(said.find(path + ":5: unknown command \"bad\""), std::string::npos) << said;
    EXPECT_NE(said.find(path + ":7: longer than 4096 bytes; passed over"), std::string::npos)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
}

TEST(Console, StoppedWhileWaitingForALine) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    int saved = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    console_t console;
    std::string error;
    bool opened = console_open(console, "-", error);
    // Standard input is put back and the pipe's read end closed before anything is asserted, so a
    // failure leaves neither changed. The "play" written later still has to arrive, so the console
    // must keep a descriptor of its own.
    dup2(saved, STDIN_FILENO);
    close(saved);
    close(ends[0]);
    ASSERT_TRUE(opened) << error;
    commandqueue_t queue;
    console_start(console, queue, [] {});
    ASSERT_EQ(write(ends[1], "play\n", 5), 5);
    EXPECT_TRUE(eventually([&] { return holding(queue, 1); }));
    console_stop(console); // the pipe open, nothing more in it: the reader waits, and ends
    // Closed only after the stop: closing it earlier would end the input, and the reader could
    // finish without console_stop having to wake it.
    close(ends[1]);
    EXPECT_EQ(console.reader.fd, -1);
}

TEST(Console, AFileThatCannotBeRead) {
    console_t console;
    std::string error;
    EXPECT_FALSE(console_open(console, scratchdir("console") + "/none.txt", error));
    EXPECT_NE(error.find("none.txt\": cannot read: No such file"), std::string::npos) << error;
}

// The window's take: what each frame's play_commands gives, with no parameters set.
struct WindowTake : ::testing::Test {
    playcommands_t commands;
    panel_t panel;
    effect_t effect;
    // One frame of the window at `wall` seconds. `commands` keeps the queue and a running wait
    // between calls, so the order of the calls matters within a test; each test gets a fresh
    // fixture. In the result, -1 for seek or paused means that nothing was asked.
    commandasks_t frame(bool settled, double wall) {
        return play_commands(commands, panel, effect, 0, settled, wall);
    }
    void put(verb_t verb, double seconds = 0) {
        commands_put(commands.queue, command_t{verb, "", 0, seconds, "", "test"});
    }
};

// Five commands take four settled frames: pause with seek 1, then seek 2, then the shot, then
// play.
TEST_F(WindowTake, ASeekOrAShotEndsTheFrameAndTheNextWaitForTheWindow) {
    put(verb_t::pause);
    put(verb_t::seek, 1);
    put(verb_t::seek, 2);
    put(verb_t::shot);
    put(verb_t::play);
    commandasks_t first = frame(true, 0);
    EXPECT_EQ(first.paused, 1);
    EXPECT_EQ(first.seek, 1);
    EXPECT_TRUE(first.again);
    commandasks_t seeking = frame(false, 0); // the window not there yet: none taken
    EXPECT_EQ(seeking.seek, -1);
    EXPECT_TRUE(seeking.again);
    EXPECT_EQ(frame(true, 0).seek, 2);
    commandasks_t shot = frame(true, 0);
    EXPECT_TRUE(shot.shot);
    // The play behind the shot is not taken in the shot's frame; it comes in the next one, as
    // paused 0.
    EXPECT_EQ(shot.paused, -1);
    EXPECT_EQ(frame(true, 0).paused, 0);
    commandasks_t none = frame(true, 0);
    EXPECT_FALSE(none.again);
    EXPECT_FALSE(frame(false, 0).again); // nothing waits
}

TEST_F(WindowTake, AWaitHoldsTheRestForItsSeconds) {
    put(verb_t::wait, 2);
    put(verb_t::pause);
    // The wait is queued but no frame has taken it yet, so none is running.
    EXPECT_EQ(play_commandswait(commands, 10), -1);
    frame(true, 10);
    // Taken at 10, the 2 s wait ends at 12, so 1.5 s remain at 10.5. The pause stays held at 11.9
    // and is taken at exactly 12.
    EXPECT_EQ(play_commandswait(commands, 10.5), 1.5);
    EXPECT_EQ(frame(true, 11.9).paused, -1);
    EXPECT_EQ(frame(true, 12).paused, 1);
    EXPECT_EQ(play_commandswait(commands, 12), -1);
}

TEST_F(WindowTake, AFewAFrameAndAQuitAtOnce) {
    for (size_t i = 0; i < play_commandsaframe + 3; ++i)
        put(i % 2 ? verb_t::play : verb_t::pause);
    put(verb_t::quit);
    put(verb_t::pause);
    EXPECT_TRUE(frame(true, 0).again);
    size_t dropped = 0;
    {
        // The block releases the lock before the next frame takes from the same queue: a thread
        // must not lock a std::mutex it already holds.
        std::lock_guard<std::mutex> hold(commands.queue.lock);
        // play_commandsaframe + 5 were put and the first frame took play_commandsaframe, leaving
        // three of the loop's, the quit and the last pause.
        EXPECT_EQ(commands.queue.waiting.size(), 5u);
    }
    commandasks_t next = frame(true, 0);
    EXPECT_TRUE(next.quit);
    // With an even play_commandsaframe the three left over run pause, play, pause, so the frame
    // ends paused.
    EXPECT_EQ(next.paused, 1);
    EXPECT_EQ(commands_take(commands.queue, 10, dropped).size(), 1u); // after the quit
}
