// The queue of commands from outside the window.
#include "fxhost/inputs/inputs.h"

#include <algorithm>

// A mutex-guarded queue hands commands from reader threads to the window. Putting into a full
// queue first drops its oldest entry and counts the loss. Taking moves entries out from the front
// and resets that count, so a drop is reported to one take alone.
void commands_put(commandqueue_t& queue, command_t c) {
    std::lock_guard<std::mutex> hold(queue.lock);
    if (queue.waiting.size() >= commands_most) {
        queue.waiting.pop_front();
        ++queue.dropped;
    }
    queue.waiting.push_back(std::move(c));
}

std::vector<command_t> commands_take(commandqueue_t& queue, size_t most, size_t& dropped) {
    std::lock_guard<std::mutex> hold(queue.lock);
    auto end =
        queue.waiting.begin() + static_cast<std::ptrdiff_t>(std::min(most, queue.waiting.size()));
    std::vector<command_t> taken(std::make_move_iterator(queue.waiting.begin()),
                                 std::make_move_iterator(end));
    queue.waiting.erase(queue.waiting.begin(), end);
    dropped = queue.dropped;
    queue.dropped = 0;
    return taken;
}
