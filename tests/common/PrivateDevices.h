// Device nodes for a test, made only on a tmpfs in a mount namespace of the
// calling process's own, so that nothing a test does can reach the machine's
// devices. Call it in a child (RunInChild in common/Unprivileged.h).
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <string>

// The null (1:3) and full (1:7) devices.
struct PrivateDevices {
    std::string folder; // the tmpfs holding them
    std::string null;
    std::string full;
};

// Makes `folder` (which must not be there yet) a tmpfs with the two nodes
// in it. False with `skip` saying why it cannot be done here.
[[nodiscard]] inline bool MakePrivateDevices(const std::string& folder, PrivateDevices& devices, std::string& skip)
{
    if (::unshare(CLONE_NEWNS) != 0) {
        skip = std::string("no mount namespace of its own: ") + std::strerror(errno);
        return false;
    }
    // Private before anything is mounted: no mount may reach the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        skip = std::string("mounts cannot be made private: ") + std::strerror(errno);
        return false;
    }
    if (::mkdir(folder.c_str(), 0755) != 0 || ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
        skip = std::string("no tmpfs: ") + std::strerror(errno);
        return false;
    }
    devices = {folder, folder + "/null", folder + "/full"};
    if (::mknod(devices.null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        ::mknod(devices.full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
        skip = std::string("device nodes cannot be made: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Whether `path` itself (not a link to it) is the character device `device`.
inline bool IsDevice(const std::string& path, dev_t device)
{
    struct stat status = {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == device;
}
