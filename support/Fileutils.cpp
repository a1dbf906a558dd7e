/*
 * Tells whether a file opens, how large it is and what it holds, each call through its own
 * OpenFile, which closes the descriptor on return. The size comes from fstat on the open
 * descriptor, so it belongs to the file actually opened. Between FileSizeOf and ReadWholeFile the
 * path is opened anew and the file may have changed, so the read checks its size against capacity
 * again.
 */
#include "support/Fileutils.h"

#include "support/Log.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sizes are 32-bit; a file of 4 GiB or more must not pass for its low bits.
constexpr std::uint64_t SizeLimit = std::uint64_t(1) << 32;

class OpenFile {
public:
    // Opens an existing regular file for reading; fd() < 0 when it fails.
    explicit OpenFile(const char* path)
    {
        if (!path) return;
        // O_NONBLOCK: a FIFO must not stall the open; regular files ignore it.
        fd_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) return;
        struct stat st {};
        // Closing sets the descriptor back to -1, so callers see a directory or device as a failed
        // open.
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            Close();
            return;
        }
        size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~OpenFile() { Close(); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }

private:
    void Close()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

} // namespace

int FileExists(const char* path)
{
    OpenFile file(path);
    return file.fd() >= 0 ? 1 : 0;
}

std::uint32_t FileSizeOf(const char* path)
{
    OpenFile file(path);
    if (file.fd() < 0) {
        LOG_I("Could not open %s\n", path ? path : "");
        return 0;
    }
    if (file.size() >= SizeLimit) {
        LOG_I("File %s is too large: %llu bytes\n", path, static_cast<unsigned long long>(file.size()));
        return 0;
    }
    return static_cast<std::uint32_t>(file.size());
}

std::uint32_t ReadWholeFile(const char* path, void* buffer, std::uint32_t capacity)
{
    OpenFile file(path);
    if (file.fd() < 0) {
        LOG_I("Could not open %s\n", path ? path : "");
        return 0;
    }
    // This also keeps the cast below exact: capacity has 32 bits, so a size that passes fits.
    if (file.size() > capacity) {
        LOG_I("Buffer is too small. File is %llu\n", static_cast<unsigned long long>(file.size()));
        return 0;
    }
    auto size = static_cast<std::uint32_t>(file.size());
    ssize_t got;
    // EINTR means nothing was read yet, so the retry still starts at the beginning.
    do {
        got = ::read(file.fd(), buffer, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        LOG_I("Readfile failed\n");
        return 0;
    }
    // A file that shrank after fstat ends here, with part of buffer already overwritten.
    if (static_cast<std::uint32_t>(got) != size) {
        LOG_I("Read %u should have read %u\n", static_cast<unsigned>(got), static_cast<unsigned>(size));
        return 0;
    }
    // An empty file also returns 0, but without a log line.
    return size;
}
