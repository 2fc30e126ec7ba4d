// The overlap pass: particles binned into a uniform grid push their overlapping neighbours away.
#include "particles/particles.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

// grid: 20 x 20 cells of side 0.1 over the square -1..+1; cell of column x, row y is x + 20 y
constexpr int gridside = 20;
constexpr int gridcells = gridside * gridside;
constexpr float cellsperunit = 10.0f;
constexpr int maxbinned = 3000;
constexpr int lanes = 4; // binned slots compared at once (SSE2, which every x86-64 has)

static_assert(maxpushcount <= maxbinned, "every particle of a pass needs a binned slot");

// Grid coordinate (column or row) of v, without the clamp: (v + 1) x 10 truncated toward zero.
// Far values are clamped in float first; every value beyond -2..21 gives the same neighbour
// range as the nearer bound, so the result is that of the plain conversion, without overflow.
static int gridcoord(float v) {
    float c = (v + 1.0f) * cellsperunit;
    return int(std::clamp(c, -2.0f, float(gridside + 1)));
}

// Column or row that v is binned in, 0 to 19. Not a number lands in 0.
static int bincoord(float v) {
    float c = (v + 1.0f) * cellsperunit;
    if (!(c >= 1.0f)) return 0;
    return std::min(int(std::min(c, float(gridside))), gridside - 1);
}

// The particles as the grid holds them, in binned order, with one group of lanes past the
// last for the sweep to read.
struct binned_t {
    float x[maxbinned + lanes];
    float y[maxbinned + lanes];
    float rad[maxbinned + lanes];
};

// Writes to `kept`, in order, the binned slots of first..last-1 that pass overlappush's first
// test against a particle at `p` of `radius` (not farther than the margin, or not a number), and
// returns how many. The same float operations as that test, four slots at a time and without a
// branch per slot: most slots are too far to push. Reads up to three slots past `last`.
static int keepnear(const binned_t& grid, int first, int last, vec2 p, float radius, int* kept) {
    __m128 px = _mm_set1_ps(p.x), py = _mm_set1_ps(p.y), pr = _mm_set1_ps(radius);
    __m128 margin = _mm_set1_ps(overlapmargin);
    int count = 0;
    for (int b = first; b < last; b += lanes) {
        __m128 dx = _mm_sub_ps(px, _mm_loadu_ps(grid.x + b));
        __m128 dy = _mm_sub_ps(py, _mm_loadu_ps(grid.y + b));
        __m128 r = _mm_add_ps(pr, _mm_loadu_ps(grid.rad + b));
        __m128 d2 = _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy));
        unsigned near = _mm_movemask_ps(_mm_cmpnge_ps(d2, _mm_mul_ps(_mm_mul_ps(r, r), margin)));
        if (last - b < lanes) near &= (1u << (last - b)) - 1;
        for (; near; near &= near - 1)
            kept[count++] = b + __builtin_ctz(near);
    }
    return count;
}

static int cellof(vec2 p) {
    return bincoord(p.x) + gridside * bincoord(p.y);
}

void push_particles() {
    int gridcount[gridcells] = {};
    int gridstart[gridcells];
    binned_t grid;
    int candidates[maxbinned];
    int cell[maxpushcount];
    int n = particles.count;
    if (n > maxpushcount) return;

    // count
    for (int i = 0; i < n; i++) {
        cell[i] = cellof(particles.pos[i]);
        gridcount[cell[i]]++;
    }

    // strength
    float k = overlapstrength(n);

    // cell starts
    gridstart[0] = 0;
    for (int c = 0; c + 1 < gridcells; c++)
        gridstart[c + 1] = gridstart[c] + gridcount[c];

    // bin, in slot order within each cell
    std::fill(std::begin(gridcount), std::end(gridcount), 0);
    for (int i = 0; i < n; i++) {
        int c = cell[i];
        int slot = gridstart[c] + gridcount[c]++;
        grid.x[slot] = particles.pos[i].x;
        grid.y[slot] = particles.pos[i].y;
        grid.rad[slot] = particles.rad[i];
    }
    std::fill_n(grid.x + n, lanes, 0.0f);
    std::fill_n(grid.y + n, lanes, 0.0f);
    std::fill_n(grid.rad + n, lanes, 0.0f);

    // push each particle away from the binned neighbours of its 3 x 3 cells; a particle that is
    // not finite meets nobody, so its turn is skipped. The cells of one row are neighbours in
    // the binned order too, so each row of the block is one run of binned slots, whose near
    // slots meet overlappush in order.
    for (int i = 0; i < n; i++) {
        vec2 p = particles.pos[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        float radius = particles.rad[i];
        vec2 pos = p, vel = particles.vel[i];
        glm::ivec2 cc(gridcoord(p.x), gridcoord(p.y));
        glm::ivec2 lo = glm::clamp(cc - 1, 0, gridside - 1);
        glm::ivec2 hi = glm::clamp(cc + 1, 0, gridside - 1);
        for (int y = lo.y; y <= hi.y; y++) {
            int first = gridstart[lo.x + gridside * y];
            int last = gridstart[hi.x + gridside * y] + gridcount[hi.x + gridside * y];
            int kept = keepnear(grid, first, last, p, radius, candidates);
            for (int c = 0; c < kept; c++) {
                int b = candidates[c];
                overlappush(p, radius, vec2(grid.x[b], grid.y[b]), grid.rad[b], k, pos, vel);
            }
        }
        particles.pos[i] = pos;
        particles.vel[i] = vel;
    }
}
