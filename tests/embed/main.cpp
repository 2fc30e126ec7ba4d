// The embedding project's program: it reaches the particle store through particle_core's
// header and its own main is the only one.
#include "particles/particles.h"

#include <cstdio>

int main() {
    setparticlecount(3);
    if (particles.count != 3 || getfreeparticleindex() != 0) {
        fprintf(stderr, "embed: the particle store does not hold the 3 slots asked for\n");
        return 1;
    }
    puts("embed: particle_core linked");
    return 0;
}
