// A thread reading one file descriptor until it ends or is stopped.
#include "fxhost/inputs/inputs.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

bool fdreader_open(fdreader_t& reader, int fd) {
    reader.fd = fd;
    if (fd >= 0 && pipe2(reader.stop, O_CLOEXEC) == 0) return true;
    int why = errno;
    fdreader_stop(reader);
    errno = why;
    return false;
}

bool fdreader_wait(const fdreader_t& reader) {
    for (;;) {
        pollfd fds[2] = {{reader.fd, POLLIN, 0}, {reader.stop[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno == EINTR) continue;
        return fds[1].revents == 0 && fds[0].revents != 0;
    }
}

void fdreader_stop(fdreader_t& reader) {
    if (reader.thread.joinable()) {
        ssize_t wrote = write(reader.stop[1], "x", 1);
        (void)wrote; // a full pipe holds a byte already
        reader.thread.join();
    }
    for (int* fd : {&reader.fd, &reader.stop[0], &reader.stop[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}
