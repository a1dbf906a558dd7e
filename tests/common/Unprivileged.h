// Parts of a test that must not run with this process's rights: as an
// unprivileged user (the tests run as root in CI, where every permission
// check passes), or in a private mount namespace. Each runs in a forked
// child, so the test process itself keeps its rights and its mounts.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

// What a piece of a test run in a child came to.
struct ChildRun {
    bool skipped = false;
    std::string reason; // why it could not run
    int status = -1;    // the child's exit code; -1 when it did not exit
};

// Runs `body` in a forked child; its result is the child's exit code. A body
// that cannot do its part says why in `skip` instead.
[[nodiscard]] inline ChildRun RunInChild(const std::function<int(std::string& skip)>& body)
{
    ChildRun run;
    int reasons[2];
    if (::pipe2(reasons, O_CLOEXEC) != 0) {
        run.skipped = true;
        run.reason = std::string("no pipe: ") + std::strerror(errno);
        return run;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(reasons[0]);
        std::string skip;
        const int code = body(skip);
        if (!skip.empty() && ::write(reasons[1], skip.data(), skip.size()) < 0) {
            // The reason is lost, not the skip: the child still ends with 0.
        }
        // No destructors or exit handlers of the test process run twice.
        ::_exit(skip.empty() ? code : 0);
    }
    ::close(reasons[1]);
    if (child < 0) {
        ::close(reasons[0]);
        run.skipped = true;
        run.reason = std::string("no child process: ") + std::strerror(errno);
        return run;
    }
    char buffer[256];
    for (ssize_t n; (n = ::read(reasons[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        run.reason.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(reasons[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    run.skipped = !run.reason.empty();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The user and group an unprivileged part runs as: this process's own when
// it is not root, else nobody's (65534). Files it is to own are given to
// them beforehand.
inline uid_t UnprivilegedUid()
{
    return ::geteuid() == 0 ? 65534 : ::geteuid();
}

inline gid_t UnprivilegedGid()
{
    return ::geteuid() == 0 ? 65534 : ::getegid();
}

// Runs `body` in a forked child as UnprivilegedUid(), with no supplementary
// groups; its result is the child's exit code.
inline ChildRun RunUnprivileged(const std::function<int()>& body)
{
    return RunInChild([&](std::string& skip) {
        if (::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(UnprivilegedGid()) != 0 || ::setuid(UnprivilegedUid()) != 0) {
                skip = std::string("cannot become an unprivileged user: ") + std::strerror(errno);
                return 0;
            }
            // Rights that would come back are not gone.
            if (::setuid(0) == 0 || ::geteuid() == 0) {
                skip = "root rights could not be dropped";
                return 0;
            }
        }
        return body();
    });
}
