// Files: read whole with a bound, written whole through a temporary beside the target, followed
// for changes.
#include "fxhost/base/base.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// Reads, writes and watches whole files. Writing goes in two steps: file_temporary opens a new
// file in the target's own folder, and once it is filled and closed, file_replace renames it over
// the target, so a reader finds the old content or the new, not a half-written mix. file_writeset
// runs both steps for a group of files, and file_write is a group of one. Watching compares stamps
// of size and modification time: file_watch takes the first, then file_settled is polled with the
// same filewatch_t.
constexpr const char* temporarysuffix = ".fxhost-"; // then randomletters of them
constexpr int randomletters = 6;
constexpr int temporaryattempts = 100; // names tried before giving up, each taken already
constexpr const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Letters and digits from the kernel's random source.
std::string randomname() {
    unsigned char bytes[randomletters] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(rand());
    std::string name;
    // The modulus leaves out the array's closing zero byte, so an index runs from 0 to 61 and a
    // name holds letters and digits alone.
    for (unsigned char b : bytes)
        name += letters[b % (sizeof letters - 1)];
    return name;
}

} // namespace

bool file_read(const std::string& path, std::string& bytes, std::string& error, size_t limit) {
    // a FIFO or a device opens without waiting and is refused before a byte is read
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        // The message is put together before close, which may set errno anew.
        error = terminalsafe(path) + ": cannot read: " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = terminalsafe(path) + ": cannot read: " +
                (S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file");
        close(fd);
        return false;
    }
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        error = terminalsafe(path) + ": cannot read: " + std::strerror(errno);
        close(fd);
        return false;
    }
    // Cleared only once the file is open, so an earlier failure leaves the caller's bytes alone,
    // while a later one may leave part of the file in them.
    bytes.clear();
    char chunk[4096];
    size_t n = 0;
    // Reading goes on until the size passes the limit, not until it reaches it: a file of exactly
    // `limit` bytes is accepted, and a longer one is noticed after at most one chunk too many.
    while (bytes.size() <= limit && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.append(chunk, n);
    int failure = std::ferror(f) ? errno : 0;
    // fclose closes fd too, as the stream has owned it since fdopen; errno was saved above because
    // this call may change it.
    std::fclose(f);
    if (failure) {
        error = terminalsafe(path) + ": cannot read: " + std::strerror(failure);
        return false;
    }
    if (bytes.size() > limit) {
        error = terminalsafe(path) + ": larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    return true;
}

bool file_isregular(const std::string& path, std::string& error) {
    struct stat info;
    std::string reason;
    // stat follows symbolic links, so a link to a regular file passes.
    if (stat(path.c_str(), &info) != 0)
        reason = std::strerror(errno);
    else if (S_ISDIR(info.st_mode))
        reason = std::strerror(EISDIR);
    else if (!S_ISREG(info.st_mode))
        reason = "not a regular file";
    if (!reason.empty()) error = shown(path) + ": cannot read: " + reason;
    return reason.empty();
}

bool file_makefolder(const std::filesystem::path& folder, std::string& error) {
    std::error_code ec;
    // A bare file name has an empty parent path, which means the current folder and needs no
    // making. A folder that already exists sets no error either.
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec) {
        error = "cannot make the folder " + terminalsafe(folder.string()) + ": " + ec.message();
        return false;
    }
    return true;
}

int file_temporary(const std::string& path, std::string& temporary, std::string& error) {
    std::filesystem::path target(path);
    std::error_code ec;
    // symlink_status looks at the link itself, so a symbolic link at the target is refused, even
    // one that leads to a regular file. A missing target goes through.
    auto status = std::filesystem::symlink_status(target, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        error = "cannot write " + terminalsafe(path) + ": it is there and not a plain file";
        return -1;
    }
    if (!file_makefolder(target.parent_path(), error)) return -1;
    // O_CREAT with 0666 gives the permissions any new file gets under the process's umask,
    // without changing the umask, which another thread may be using; a file that replaces
    // another takes its permissions, writable by its owner while it is written
    struct stat replaced;
    bool replacing = stat(path.c_str(), &replaced) == 0;
    std::string stem = "." + target.filename().string() + temporarysuffix;
    for (int attempt = 0; attempt < temporaryattempts; ++attempt) {
        // For "out/a.png" this gives a name such as "out/.a.png.fxhost-x7Kq2B". Being in the same
        // folder keeps the later rename within one directory.
        std::string name = (target.parent_path() / (stem + randomname())).string();
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // A target of mode 0444 gives a temporary of 0644 here; file_replace puts back 0444
            // just before the rename.
            if (replacing) fchmod(fd, (replaced.st_mode & 07777) | S_IWUSR);
            temporary = name;
            // Each name added here is dropped again by file_replace once renamed, or by
            // file_discard.
            leftover_add(name);
            return fd;
        }
        // O_EXCL makes a taken name fail with EEXIST, the one error another name can cure. Any
        // other ends the loop with errno intact for the message below.
        if (errno != EEXIST) break;
    }
    error = "cannot write " + terminalsafe(path) + ": " + std::strerror(errno);
    return -1;
}

bool file_writeall(int fd, const void* data, size_t n) {
    const char* at = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t done = write(fd, at, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            // A write of nothing sets no errno, and callers build their message from it, so it
            // gets a value here.
            if (done == 0) errno = EIO;
            return false;
        }
        at += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

bool file_write(const std::string& path, const std::string& bytes, std::string& error) {
    return file_writeset({path}, {bytes}, error);
}

// The two lists run in parallel: bytes[i] is the content for paths[i], so there must be at least
// as many contents as paths.
bool file_writeset(const std::vector<std::string>& paths, const std::vector<std::string>& bytes,
                   std::string& error) {
    std::vector<std::string> temporaries;
    const auto fail = [&](size_t from, const std::string& path, int failure) {
        for (size_t i = from; i < temporaries.size(); ++i)
            unlink(temporaries[i].c_str());
        // A failure of 0 means file_temporary has already filled in the error, which is then kept.
        if (failure) error = terminalsafe(path) + ": cannot write: " + std::strerror(failure);
        return false;
    };
    // every file beside its name first: one that cannot be written leaves all as they were
    for (size_t i = 0; i < paths.size(); ++i) {
        std::string temporary;
        int fd = file_temporary(paths[i], temporary, error);
        if (fd < 0) return fail(0, paths[i], 0);
        temporaries.push_back(temporary);
        int failure = file_writeall(fd, bytes[i].data(), bytes[i].size()) ? 0 : errno;
        // close can report a write error that came late, so it counts as a failure, but does not
        // hide an earlier one.
        if (close(fd) != 0 && !failure) failure = errno;
        if (failure) return fail(0, paths[i], failure);
    }
    // Renames start only when all the contents are written. If number i fails, the temporaries
    // before it already bear their final names, so removal starts at i.
    for (size_t i = 0; i < paths.size(); ++i)
        if (int failure = file_replace(temporaries[i], paths[i])) return fail(i, paths[i], failure);
    return true;
}

// Returns 0 or the errno of the step that failed. The mode is set before the rename, so the file
// never appears under its final name with the wrong permissions.
int file_replace(const std::string& temporary, const std::string& path) {
    struct stat replaced;
    if (stat(path.c_str(), &replaced) == 0 &&
        chmod(temporary.c_str(), replaced.st_mode & 07777) != 0)
        return errno;
    if (rename(temporary.c_str(), path.c_str()) != 0) return errno;
    leftover_drop(temporary);
    return 0;
}

void file_discard(const std::string& temporary) {
    unlink(temporary.c_str());
    leftover_drop(temporary);
}

bool operator==(const filestamp_t& a, const filestamp_t& b) {
    return a.size == b.size && a.modified == b.modified;
}

// Any error gives the default stamp, so a file that stays missing compares equal from one poll to
// the next.
filestamp_t file_stamp(const std::string& path) {
    std::error_code ec;
    filestamp_t stamp{std::filesystem::file_size(path, ec), {}};
    if (ec) return filestamp_t{};
    stamp.modified = std::filesystem::last_write_time(path, ec);
    return ec ? filestamp_t{} : stamp;
}

filewatch_t file_watch(const std::string& path) {
    filestamp_t stamp = file_stamp(path);
    // The file as it is now counts as loaded, so file_settled stays false until it changes.
    return filewatch_t{stamp, stamp, now()};
}

// True once for a change, after the stamp has held still for file_stillwait seconds. Each new
// stamp restarts the wait, so a file still being written is not reported early, and one that goes
// back to its loaded stamp in time is not reported at all.
bool file_settled(filewatch_t& watch, const std::string& path) {
    filestamp_t stamp = file_stamp(path);
    if (!(stamp == watch.seen)) {
        watch.seen = stamp;
        watch.since = now();
    }
    if (watch.seen == watch.loaded || now() - watch.since < file_stillwait) return false;
    watch.loaded = watch.seen;
    return true;
}
