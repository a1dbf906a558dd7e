#include "support/SaveFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <random>
#include <utility>

#include "support/Log.h"

namespace {

// Why the last save on this thread failed, as the system says it.
thread_local std::string lastReason;

// The system's text for `error`, kept as the reason of the save under way.
const char* Remembered(int error)
{
    lastReason = ErrorText(error);
    return lastReason.c_str();
}

std::string FolderOf(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file descriptor, closed when it goes unless Close was asked first.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // False when the last of the written bytes failed to go out.
    bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

// The name a chain of links ends in: the file the last link names, whether
// it is there or not. Nothing when the chain cannot be followed (logged).
std::optional<std::string> FinalName(std::string path)
{
    // As many links as the system itself follows.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status = {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
        char to[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), to, sizeof to);
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof to) {
            LOG_W("Could not read the link %s: %s\n", path.c_str(), Remembered(length < 0 ? errno : ENAMETOOLONG));
            return std::nullopt;
        }
        std::string next(to, static_cast<std::size_t>(length));
        path = !next.empty() && next.front() == '/' ? next : FolderOf(path) + "/" + next;
    }
    LOG_W("Could not follow the links to %s: %s\n", path.c_str(), Remembered(ELOOP));
    return std::nullopt;
}

// Writes all of `text` to `fd`. A reader that went away makes the write
// fail instead of ending the program: SIGPIPE is held back meanwhile, and
// the one the write raised is taken off again.
bool WriteAll(int fd, const std::string& text, const std::string& name)
{
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &brokenPipe, &previous);
    int error = 0;
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (error == EPIPE && !pendingBefore) {
        const timespec none = {};
        while (sigtimedwait(&brokenPipe, nullptr, &none) < 0 && errno == EINTR) {}
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error != 0) {
        LOG_W("Could not write %s: %s\n", name.c_str(), Remembered(error));
        return false;
    }
    return true;
}

// Waits until what was written is on the disk and closes the file; false
// (logged) when either fails. Pipes and devices that keep nothing to flush
// say so with EINVAL.
bool FlushAndClose(Descriptor& fd, const std::string& name)
{
    if (::fsync(fd.Get()) != 0 && errno != EINVAL) {
        LOG_W("Could not write %s: %s\n", name.c_str(), Remembered(errno));
        return false;
    }
    if (!fd.Close()) {
        LOG_W("Could not write %s: %s\n", name.c_str(), Remembered(errno));
        return false;
    }
    return true;
}

// A device, pipe or socket is written as it is: nothing is created, renamed
// or cut.
bool WriteToDevice(const char* path, const std::string& text)
{
    // Opened without waiting: a pipe nobody reads fails at once instead of
    // hanging until a reader comes. The writes may wait, as for any output.
    Descriptor fd(::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        LOG_W("Could not open %s: %s\n", path, Remembered(errno));
        return false;
    }
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        LOG_W("Could not open %s: %s\n", path, Remembered(errno));
        return false;
    }
    return WriteAll(fd.Get(), text, path) && FlushAndClose(fd, path);
}

// Writes over the file itself, where it cannot be replaced. Its old text is
// cut off only behind the new one, so a save that cannot write at all leaves
// the file as it was.
bool WriteInPlace(const std::string& target, const std::string& text)
{
    Descriptor fd(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        LOG_W("Could not open %s: %s\n", target.c_str(), Remembered(errno));
        return false;
    }
    if (!WriteAll(fd.Get(), text, target)) return false;
    if (::ftruncate(fd.Get(), static_cast<off_t>(text.size())) != 0) {
        LOG_W("Could not write %s: %s\n", target.c_str(), Remembered(errno));
        return false;
    }
    return FlushAndClose(fd, target);
}

// Creates a new, empty file beside `target` under a name no one else uses,
// with the permissions of a newly created file (0666 less the umask). On
// failure `error` holds the reason.
Descriptor CreateBeside(const std::string& target, std::string& created, int& error)
{
    static std::mt19937 names{std::random_device{}()};
    const std::string stem = FolderOf(target) + "/." + BaseOf(target) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%06x.tmp", static_cast<unsigned>(names() & 0xFFFFFF));
        created = stem + suffix;
        Descriptor fd(::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
        if (fd) return fd;
        error = errno;
        if (error != EEXIST) return Descriptor();
    }
    return Descriptor();
}

// Waits until the folder's entries are on the disk.
void FlushFolder(const std::string& folder)
{
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.Get());
}

enum class Replaced { Done, Failed, WriteInPlace };

// Writes `text` to a new file beside `target` and renames it over `target`
// once it is completely on disk, so a failed save (a full disk, a lost
// folder) leaves an earlier file as it was. `existing` is the file being
// replaced, if any: its owner, group and mode carry over. Where they cannot,
// or the folder takes no new file, the caller is told to write in place.
Replaced ReplaceFile(const std::string& target, const struct stat* existing, const std::string& text)
{
    std::string temporary;
    int error = 0;
    Descriptor fd = CreateBeside(target, temporary, error);
    if (!fd) {
        if (existing && (error == EACCES || error == EPERM || error == EROFS)) {
            LOG_I("Writing %s in place: its folder takes no new file (%s)\n", target.c_str(), ErrorText(error));
            return Replaced::WriteInPlace;
        }
        if (error == EEXIST) {
            Remembered(EEXIST);
            LOG_W("Could not create a file beside %s\n", target.c_str());
        } else {
            LOG_W("Could not create %s: %s\n", temporary.c_str(), Remembered(error));
        }
        return Replaced::Failed;
    }
    // The temporary file goes again on every way out but the rename.
    struct Remover {
        const std::string& path;
        bool keep = false;
        ~Remover()
        {
            if (!keep) ::unlink(path.c_str());
        }
    } remover{temporary};

    if (existing) {
        struct stat created = {};
        if (::fstat(fd.Get(), &created) != 0) {
            LOG_W("Could not create %s: %s\n", temporary.c_str(), Remembered(errno));
            return Replaced::Failed;
        }
        if ((created.st_uid != existing->st_uid || created.st_gid != existing->st_gid) &&
            ::fchown(fd.Get(), existing->st_uid, existing->st_gid) != 0) {
            // Only the owner's own file, or a privileged user, can be given away.
            if (errno == EPERM || errno == EINVAL) {
                LOG_I("Writing %s in place: its owner cannot be kept (%s)\n", target.c_str(), ErrorText(errno));
                return Replaced::WriteInPlace;
            }
            LOG_W("Could not create %s: %s\n", temporary.c_str(), Remembered(errno));
            return Replaced::Failed;
        }
        // After the owner: a change of owner clears the set-user-ID bits.
        if (::fchmod(fd.Get(), existing->st_mode & 07777) != 0) {
            LOG_W("Could not create %s: %s\n", temporary.c_str(), Remembered(errno));
            return Replaced::Failed;
        }
    }
    if (!WriteAll(fd.Get(), text, temporary) || !FlushAndClose(fd, temporary)) return Replaced::Failed;
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        LOG_W("Could not replace %s: %s\n", target.c_str(), Remembered(errno));
        return Replaced::Failed;
    }
    remover.keep = true;
    FlushFolder(FolderOf(target));
    return Replaced::Done;
}

} // namespace

const std::string& SaveFileReason()
{
    return lastReason;
}

bool SaveFile(const char* path, const std::string& text)
{
    lastReason.clear();
    struct stat status = {};
    if (::stat(path, &status) != 0) {
        // A new file; behind a dangling link, the one the link names, so
        // the link stays.
        std::optional<std::string> target = FinalName(path);
        return target && ReplaceFile(*target, nullptr, text) == Replaced::Done;
    }
    if (S_ISDIR(status.st_mode)) {
        LOG_W("Could not write %s: %s\n", path, Remembered(EISDIR));
        return false;
    }
    if (!S_ISREG(status.st_mode)) return WriteToDevice(path, text);

    // A link is followed, so the file it names is replaced and the link stays.
    std::optional<std::string> target = FinalName(path);
    if (!target) return false;
    // Replacing a file with more than one name would part it from the others.
    if (status.st_nlink > 1) return WriteInPlace(*target, text);
    switch (ReplaceFile(*target, &status, text)) {
    case Replaced::Done:
        return true;
    case Replaced::Failed:
        return false;
    case Replaced::WriteInPlace:
        return WriteInPlace(*target, text);
    }
    return false;
}

bool SaveNewFile(const std::string& folder, const std::string& stem, const std::string& extension,
                 const std::string& bytes, std::string& saved)
{
    lastReason.clear();
    // Enough for any folder of reports; past that something is wrong.
    constexpr int MaxNumber = 9999;
    const std::string first = folder + "/" + stem + extension;
    std::string temporary;
    int error = 0;
    Descriptor fd = CreateBeside(first, temporary, error);
    if (!fd) {
        LOG_W("Could not create a file beside %s: %s\n", first.c_str(), Remembered(error ? error : EEXIST));
        return false;
    }
    struct Remover {
        const std::string& path;
        ~Remover() { ::unlink(path.c_str()); }
    } remover{temporary};
    if (!WriteAll(fd.Get(), bytes, temporary) || !FlushAndClose(fd, temporary)) return false;
    for (int number = 1; number <= MaxNumber; ++number) {
        const std::string name = number == 1 ? first : folder + "/" + stem + "-" + std::to_string(number) + extension;
        // A second name for the complete file: taken names fail, and nothing
        // is ever replaced.
        if (::link(temporary.c_str(), name.c_str()) == 0) {
            FlushFolder(folder);
            saved = name;
            return true;
        }
        if (errno == EEXIST) continue;
        if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) {
            LOG_W("Could not create %s: %s\n", name.c_str(), Remembered(errno));
            return false;
        }
        // A file system without hard links: the name is taken by creating
        // it, and the file written there.
        Descriptor target(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
        if (!target) {
            if (errno == EEXIST) continue;
            LOG_W("Could not create %s: %s\n", name.c_str(), Remembered(errno));
            return false;
        }
        if (!WriteAll(target.Get(), bytes, name) || !FlushAndClose(target, name)) {
            ::unlink(name.c_str());
            return false;
        }
        FlushFolder(folder);
        saved = name;
        return true;
    }
    Remembered(EEXIST);
    LOG_W("Could not create %s: every name up to %d is taken\n", first.c_str(), MaxNumber);
    return false;
}
