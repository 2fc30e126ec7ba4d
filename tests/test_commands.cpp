// The queue of commands from outside the window: taken in the order put, a few at a time, and a
// flood bounded by dropping the oldest, said once at the next take.
#include "fxhost/inputs/inputs.h"
#include "tests/tests.h"

#include <thread>

TEST(Commands, TakenInOrderAFewAtATime) {
    commandqueue_t queue;
    for (int i = 0; i < 5; ++i)
        commands_put(queue, command_t{verb_t::seek, "", 0, double(i), "", "test"});
    size_t dropped = 1;
    std::vector<command_t> first = commands_take(queue, 3, dropped);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(dropped, 0u);
    std::vector<command_t> rest = commands_take(queue, 3, dropped);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(first[0].seconds, 0);
    EXPECT_EQ(first[2].seconds, 2);
    EXPECT_EQ(rest[1].seconds, 4);
    EXPECT_TRUE(commands_take(queue, 3, dropped).empty());
}

TEST(Commands, AFloodDropsTheOldest) {
    commandqueue_t queue;
    const size_t sent = commands_most + 10;
    std::thread put([&] {
        for (size_t i = 0; i < sent; ++i)
            commands_put(queue, command_t{verb_t::seek, "", 0, double(i), "", "test"});
    });
    put.join();
    size_t dropped = 0;
    std::vector<command_t> taken = commands_take(queue, sent, dropped);
    ASSERT_EQ(taken.size(), commands_most);
    EXPECT_EQ(dropped, 10u);
    EXPECT_EQ(taken.front().seconds, 10);
    EXPECT_EQ(taken.back().seconds, double(sent - 1));
    commands_take(queue, sent, dropped);
    EXPECT_EQ(dropped, 0u);
}
