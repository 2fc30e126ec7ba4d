// Whole numbers of the command line, read with their range checked.
#include "fxhost/fxhost.h"

#include <charconv>

std::errc number_read(const std::string& text, int64_t low, int64_t high, int64_t& value) {
    const char* end = text.data() + text.size();
    int64_t read = 0;
    auto [at, ec] = std::from_chars(text.data(), end, read);
    if (ec == std::errc() && at != end) ec = std::errc::invalid_argument;
    if (ec == std::errc() && (read < low || read > high)) ec = std::errc::result_out_of_range;
    if (ec == std::errc()) value = read;
    return ec;
}
