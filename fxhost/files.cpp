// Files: read whole with a bound, written whole through a temporary beside the target.
#include "fxhost/fxhost.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

constexpr const char* temporarysuffix = ".fxhost-XXXXXX"; // mkostemp's pattern

} // namespace

// `bytes` keeps its old contents when the file is refused before reading, but holds a partial read
// after a read error or when the limit is passed.
bool file_read(const std::string& path, std::string& bytes, std::string& error, size_t limit) {
    // a FIFO or a device opens without waiting and is refused before a byte is read
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        error = path + ": cannot read: " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + ": cannot read: " +
                (S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file");
        close(fd);
        return false;
    }
    // From here the stream owns `fd`, so fclose closes it too; only a failed fdopen leaves it to
    // be closed by hand.
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        error = path + ": cannot read: " + std::strerror(errno);
        close(fd);
        return false;
    }
    bytes.clear();
    char chunk[4096];
    size_t n = 0;
    // Reading goes on at exactly `limit`, so one more read tells a file that fits from a longer
    // one. With a limit of 10000, a large file read in full chunks stops at 12288 bytes.
    while (bytes.size() <= limit && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.append(chunk, n);
    // errno is saved before fclose, which may overwrite it.
    int failure = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (failure) {
        error = path + ": cannot read: " + std::strerror(failure);
        return false;
    }
    if (bytes.size() > limit) {
        error = path + ": larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    return true;
}

bool file_makefolder(const std::filesystem::path& folder, std::string& error) {
    std::error_code ec;
    // A bare file name has an empty parent path: there is nothing to make, and `ec` stays clear.
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec) {
        error = "cannot make the folder " + folder.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// On success the caller owns both the open descriptor and the file named in `temporary`, to rename
// or unlink.
int file_temporary(const std::string& path, std::string& temporary, std::string& error) {
    std::filesystem::path target(path);
    std::error_code ec;
    // The link itself is examined, not what it points to, so a symbolic link is refused even when
    // it leads to a regular file.
    auto status = std::filesystem::symlink_status(target, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        error = "cannot write " + path + ": it is there and not a plain file";
        return -1;
    }
    if (!file_makefolder(target.parent_path(), error)) return -1;
    // Staying in the target's folder keeps the later rename within one filesystem. "out/take.mp4"
    // gives "out/.take.mp4.fxhost-XXXXXX".
    std::string name = "." + target.filename().string() + temporarysuffix;
    std::string pattern = (target.parent_path() / name).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return -1;
    }
    // The mask can only be read by setting it, so it is put back at once. mkostemp makes the file
    // 0600; a mask of 022 turns that into the usual 0644.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    temporary = buffer.data();
    return fd;
}

bool file_write(const std::string& path, const std::string& bytes, std::string& error) {
    std::string temporary;
    int fd = file_temporary(path, temporary, error);
    if (fd < 0) return false;
    int failure = 0;
    for (size_t at = 0; !failure && at < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as an error, or the loop would never end.
        if (n <= 0) failure = n < 0 ? errno : EIO;
        at += n > 0 ? static_cast<size_t>(n) : 0;
    }
    // close can report a delayed write error, so the rename waits for it; an earlier failure keeps
    // its own errno.
    if (close(fd) != 0 && !failure) failure = errno;
    if (!failure && rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
    if (failure) {
        unlink(temporary.c_str());
        error = path + ": cannot write: " + std::strerror(failure);
        return false;
    }
    return true;
}
