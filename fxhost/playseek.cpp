// The window's seek: the step `play` shows against the step at its clock's time.
#include "fxhost/fxhost.h"

void playseek_aim(playseek_t& s, int64_t step) {
    s.target = step;
}

void playseek_redraw(playseek_t& s) {
    s.shown = -1;
}

void playseek_went(playseek_t& s, seek_t sought) {
    if (sought == seek_t::shown) s.shown = s.target;
}

bool playseek_seeking(const playseek_t& s) {
    return s.shown != s.target;
}

bool playseek_holds(const playseek_t& s) {
    return s.paused || playseek_seeking(s);
}

bool playseek_idle(const playseek_t& s) {
    return s.paused && !playseek_seeking(s);
}
