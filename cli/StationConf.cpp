/*
 * Finds the station's settings files, reads them and merges their keys into one StationConf.
 * LoadStationConf goes through the user's path and then the system's, takes the bytes from
 * ReadConf and hands them to ParseStationConf, which fills only keys that are still empty; that
 * order alone gives the user's file precedence. A file that does not exist is passed over, while
 * any other failure ends the load with a reason. The two path overrides are shared by the whole
 * process, so they have to be set before a load.
 */
#include "cli/StationConf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "cli/CliContext.h"
#include "cli/CliOptions.h"
#include "support/Log.h"
#include "support/TextEncoding.h"
#include "support/TextFormat.h"

namespace {

std::string userPath;
std::string systemPath;

// A settings file is small; more than this is no station's file.
constexpr std::size_t MostConfBytes = 1 << 16;

// The carriage return is dropped at the end only, which lets files with CRLF line ends parse. The
// result is a view into the caller's text.
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The file's bytes; false with the system's reason, but not for a file
// that is not there (`found` false then).
bool ReadConf(const std::string& path, std::string& bytes, bool& found, std::string& reason)
{
    found = false;
    // O_NONBLOCK: a FIFO in its place does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // ENOTDIR means a parent in the path is no directory, so the file cannot exist either.
        // Other errors, such as a denied permission, are reported rather than taken for a missing
        // file.
        if (errno == ENOENT || errno == ENOTDIR) return true;
        reason = path + ": " + ErrorText(errno);
        return false;
    }
    found = true;
    struct stat status = {};
    // Asked of the open descriptor, not the path, so the file judged is the one that is read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        reason = path + ": " + (S_ISDIR(status.st_mode) ? ErrorText(EISDIR) : "not a regular file");
        ::close(fd);
        return false;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // The reason is made before close, which may change errno.
            if (got < 0) reason = path + ": " + ErrorText(errno);
            ::close(fd);
            return got == 0;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
        // Checked after each piece, so memory stays bounded: 65536 bytes pass, 65537 fail, and at
        // most one buffer is held beyond the limit.
        if (bytes.size() > MostConfBytes) {
            reason = path + ": " + ErrorText(EFBIG);
            ::close(fd);
            return false;
        }
    }
}

} // namespace

std::string UserStationConfPath()
{
    if (!userPath.empty()) return userPath;
    // As the XDG base directories say: a relative XDG_CONFIG_HOME is ignored.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::string(config) + "/hxr820b/station.conf";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config/hxr820b/station.conf";
    // An empty path makes LoadStationConf skip the user's file.
    return "";
}

std::string SystemStationConfPath()
{
    return systemPath.empty() ? "/etc/hxr820b/station.conf" : systemPath;
}

void SetStationConfPaths(std::string user, std::string system)
{
    userPath = std::move(user);
    systemPath = std::move(system);
}

bool ParseStationConf(std::string_view text, const std::string& path, int language, StationConf& conf,
                      std::string& reason)
{
    // Keys are gathered here and merged only after the last line, so a bad line leaves `conf`
    // untouched.
    StationConf given; // this file's keys
    // Indexed like `keys` below; a new key needs a place here, in that table and in the merging
    // loop at the end.
    bool has[3] = {};
    std::size_t number = 0;
    // An editor may put a byte-order mark before the first key.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty()) {
        // Blank lines and comments count too, so the number matches what an editor shows.
        ++number;
        const std::size_t end = text.find('\n');
        const std::string_view line = Trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t equals = line.find('=');
        const std::string key(Trimmed(line.substr(0, equals)));
        if (equals == std::string_view::npos || key.empty()) {
            reason = Format(Utf8(CliTextFor(CliText::StationConfSyntax, language)), path, number);
            return false;
        }
        // Only the first equals sign splits the line: "record = /a=b" gives the value "/a=b".
        const std::string value(Trimmed(line.substr(equals + 1)));
        const struct {
            const char* key;
            std::string StationConf::*value;
        } keys[] = {{"record", &StationConf::record},
                    {"station", &StationConf::station},
                    {"operator", &StationConf::operatorName}};
        std::size_t k = 0;
        while (k < std::size(keys) && key != keys[k].key) ++k;
        if (k == std::size(keys)) {
            // A key that is not one line of text is shown as "?", to keep it out of the message.
            reason =
                Format(Utf8(CliTextFor(CliText::StationConfKey, language)), path, number, OneLineText(key) ? key : "?");
            return false;
        }
        if (has[k]) {
            reason = Format(Utf8(CliTextFor(CliText::StationConfTwice, language)), path, number, key);
            return false;
        }
        if (value.empty() || !OneLineText(value)) {
            reason = Format(Utf8(CliTextFor(CliText::StationConfValue, language)), path, number, key);
            return false;
        }
        has[k] = true;
        given.*keys[k].value = value;
    }
    // With station A from the user's file, and station B and operator C from the system's, the
    // result is station A and operator C.
    for (std::string StationConf::*key : {&StationConf::record, &StationConf::station, &StationConf::operatorName})
        if ((conf.*key).empty()) conf.*key = given.*key;
    return true;
}

bool LoadStationConf(const CliContext& context, StationConf& conf, CliMessage& reason)
{
    conf = {};
    for (const std::string& path : {UserStationConfPath(), SystemStationConfPath()}) {
        if (path.empty()) continue;
        std::string bytes, failure;
        bool found = false;
        if (!ReadConf(path, bytes, found, failure)) {
            reason = Untranslated(failure);
            return false;
        }
        if (!found) continue;
        StationConf in = conf;
        // Each run starts again from `conf`, so keys filled by one run do not affect another. The
        // parser's result can be dropped because a failure leaves its text in `said`.
        reason = context.Both([&](const CliContext& language) {
            std::string said;
            in = conf;
            (void)ParseStationConf(bytes, path, language.options.language, in, said);
            return said;
        });
        if (!reason.Empty()) return false;
        // Taken over only after a clean parse. If the system's file then fails, `conf` still holds
        // the user's keys, so it counts only when true is returned.
        conf = in;
    }
    return true;
}
