/*
 * Keeps each finished unit's row as a small CSV file of its own in a local folder until the
 * database has taken it, so that a row outlives an outage or a power cut. A folder is derived from
 * the database address and prepared by Open; Keep then adds one file per row under a name that
 * sorts in the order of keeping. SendJournal walks the files in that order, reads each one back
 * and inserts the rows, then deletes what was taken and moves what was refused into a subfolder.
 * The folder itself is the queue: a file present under a valid name is a row still to be sent.
 */
#include "cli/RecordJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cli/CliText.h"
#include "cli/RecordReader.h"
#include "form/FormTexts.h"
#include "support/Log.h"
#include "support/Sha256.h"
#include "support/TextEncoding.h"
#include "support/TextFormat.h"

namespace {

// The largest 64-bit unsigned number has 20 digits, so with leading zeros every sequence fits and
// sorting names as text sorts them as numbers.
constexpr std::size_t SequenceDigits = 20;
constexpr std::size_t IdLength = 36;
constexpr char RowExtension[] = ".csv";
constexpr char RefusedFolder[] = "refused";
// A name starting like this fails IdOfName, which wants digits first, so Unsent never lists a file
// that is still being written.
constexpr char TempPrefix[] = ".new-";
// The rows of a sync that go in one transaction.
constexpr std::size_t JournalBatchRows = 100;

std::string SystemReason(const std::string& path, int error)
{
    return path + ": " + std::strerror(error);
}

// A row id as NewRowId makes it: only such a text goes into a file name.
bool PlainId(const std::string& id)
{
    // Neither '/' nor '.' passes, so an id cannot lead out of the folder. Upper-case hex digits
    // are refused too.
    return id.size() == IdLength && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
           });
}

// "SEQUENCE-ID.csv": the id, or empty for any other name.
std::string IdOfName(const std::string& name)
{
    // 20 + 1 + 36 + 4 = 61 characters. The exact length is tested first, which keeps the fixed
    // positions used below within the name.
    const std::size_t length = SequenceDigits + 1 + IdLength + std::strlen(RowExtension);
    if (name.size() != length || name[SequenceDigits] != '-' || !name.ends_with(RowExtension)) return "";
    if (!std::all_of(name.begin(), name.begin() + SequenceDigits, [](char c) { return c >= '0' && c <= '9'; }))
        return "";
    const std::string id = name.substr(SequenceDigits + 1, IdLength);
    return PlainId(id) ? id : "";
}

// Makes `path` and the folders above it that are missing, each new one
// with `mode`.
bool MakeFolders(const std::string& path, mode_t mode, std::string& reason)
{
    // Each '/' after the first character, and the end of the path, closes one part: "/a/b" makes
    // "/a" and then "/a/b".
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        // EEXIST also comes back when a plain file has the name, which is why the finished path is
        // checked with stat after the loop.
        if (::mkdir(part.c_str(), mode) == 0 || errno == EEXIST) continue;
        reason = SystemReason(part, errno);
        return false;
    }
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0) {
        reason = SystemReason(path, errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        reason = SystemReason(path, ENOTDIR);
        return false;
    }
    return true;
}

// Flushes a folder, so that a name made or moved in it outlives a power cut.
bool SyncFolder(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool done = ::fsync(fd) == 0;
    ::close(fd);
    return done;
}

// Writes `bytes` into a new file `path` (never an existing one) and flushes
// it; nothing is left of it on failure.
bool WriteNewFile(const std::string& path, const std::string& bytes, std::string& reason)
{
    // O_EXCL makes the call fail when the name is taken, so a caller that reuses a fixed temporary
    // name has to remove a leftover first.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        reason = SystemReason(path, errno);
        return false;
    }
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk instead of
            // being tried for ever.
            error = wrote < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // The first error is the one reported; a failing close counts only when writing and flushing
    // went well.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0) return true;
    ::unlink(path.c_str());
    reason = SystemReason(path, error);
    return false;
}

std::uint64_t NowMicros()
{
    struct timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Microseconds since 1970: 2 s and 5000999 ns give 2005000, the rest of the division being
    // dropped.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

std::string StateHome()
{
    // As the XDG base directories say: a relative XDG_STATE_HOME is ignored.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') return state;
    const char* home = std::getenv("HOME");
    std::string folder = home && home[0] == '/' ? home : "";
    // Without an absolute HOME the home folder comes from the password database, looked up for the
    // effective user.
    if (folder.empty()) {
        struct passwd entry = {};
        struct passwd* found = nullptr;
        char buffer[4096];
        if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
            folder = found->pw_dir;
    }
    return folder + "/.local/state";
}

} // namespace

std::string RecordJournal::FolderFor(const std::string& address)
{
    const std::string shown = AddressWithoutPassword(address);
    // The first 16 hex digits of the hash give a folder name of fixed length without slashes,
    // whatever the address holds. Addresses that differ only in what AddressWithoutPassword
    // removes share one folder.
    const std::string key = Sha256Hex(Sha256(shown.data(), shown.size())).substr(0, 16);
    return StateHome() + "/hxr820b/journal/" + key;
}

RecordJournal::RecordJournal(std::string folder) : folder_(std::move(folder)) {}

bool RecordJournal::Open(const std::string& shownAddress, std::string& reason)
{
    if (!MakeFolders(folder_, 0700, reason)) return false;
    // MakeFolders also accepts a folder that was there before, which this user may not be able to
    // write. Adding and renaming files needs both write and search permission.
    if (::access(folder_.c_str(), W_OK | X_OK) != 0) {
        reason = SystemReason(folder_, errno);
        return false;
    }
    // The folder's name is a hash, so this file tells a person which database the rows are meant
    // for. It is rewritten only when its text differs.
    const std::string named = folder_ + "/address";
    const std::string text = shownAddress + "\n";
    std::string there;
    if (FILE* file = std::fopen(named.c_str(), "rbe")) {
        char buffer[4096];
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
        there.assign(buffer, got);
        std::fclose(file);
    }
    if (there == text) return true;
    // A temporary file left by an interrupted run would make WriteNewFile fail, so it is removed
    // first. The rename then replaces the old address file in one step.
    const std::string temp = folder_ + "/" + TempPrefix + "address";
    ::unlink(temp.c_str());
    if (!WriteNewFile(temp, text, reason)) return false;
    if (::rename(temp.c_str(), named.c_str()) != 0) {
        reason = SystemReason(named, errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool RecordJournal::Keep(const std::string& id, const RecordRow& row, std::string& reason)
{
    if (!PlainId(id)) {
        reason = folder_ + ": not a row id: " + id;
        return false;
    }
    // Names sort in the order the rows were kept, also when the clock is set
    // back between two of them.
    std::uint64_t sequence = std::max(NowMicros(), lastSequence_ + 1);
    // With no sequence given out yet, files from an earlier run may carry numbers ahead of the
    // clock, so the new one goes past them: clock 1000 and a kept file 5000 give 5001. The number
    // starts after the folder and its slash, and strtoull stops at the '-'.
    if (lastSequence_ == 0)
        for (const Entry& entry : Unsent())
            sequence = std::max<std::uint64_t>(sequence,
                                               std::strtoull(entry.file.c_str() + folder_.size() + 1, nullptr, 10) + 1);
    lastSequence_ = sequence;
    char digits[SequenceDigits + 1];
    std::snprintf(digits, sizeof digits, "%020llu", static_cast<unsigned long long>(sequence));
    const std::string name = std::string(digits) + "-" + id + RowExtension;
    const std::string temp = folder_ + "/" + TempPrefix + name;
    const std::string path = folder_ + "/" + name;
    // Byte-order mark, header and row make each file a complete record, which Read can hand to the
    // ordinary record reader.
    if (!WriteNewFile(temp, "\xEF\xBB\xBF" + RecordHeader() + RecordLine(row), reason)) return false;
    // The contents are flushed before the rename, and the folder after it, so a row reported as
    // kept has both its bytes and its name on disk.
    if (::rename(temp.c_str(), path.c_str()) != 0 || !SyncFolder(folder_)) {
        reason = SystemReason(path, errno);
        ::unlink(temp.c_str());
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

// Lists the waiting rows, oldest first; readdir promises no order, hence the sort. A folder that
// cannot be opened gives an empty list, not an error.
std::vector<RecordJournal::Entry> RecordJournal::Unsent() const
{
    std::vector<std::string> names;
    if (DIR* folder = ::opendir(folder_.c_str())) {
        while (const struct dirent* item = ::readdir(folder))
            if (!IdOfName(item->d_name).empty()) names.emplace_back(item->d_name);
        ::closedir(folder);
    }
    std::sort(names.begin(), names.end());
    std::vector<Entry> entries;
    entries.reserve(names.size());
    for (const std::string& name : names) entries.push_back({folder_ + "/" + name, IdOfName(name)});
    return entries;
}

bool RecordJournal::Read(const Entry& entry, RecordRow& row, std::string& reason) const
{
    RecordContents contents;
    if (!ReadRecordFile(entry.file, contents, reason)) return false;
    // Keep writes exactly one row to a file, so any other count or a damaged line means the file
    // cannot be relied on.
    if (contents.rows.size() != 1 || !contents.damagedLines.empty()) {
        reason = entry.file + ": not one whole row";
        return false;
    }
    row = std::move(contents.rows.front());
    return true;
}

// The folder is not flushed here. If a power cut brings the file back, the row is sent again and
// Insert reports it as already there.
void RecordJournal::Sent(const Entry& entry)
{
    ::unlink(entry.file.c_str());
}

bool RecordJournal::SetAside(const Entry& entry, std::string& where, std::string& reason)
{
    const std::string folder = folder_ + "/" + RefusedFolder;
    if (!MakeFolders(folder, 0700, reason)) return false;
    where = folder + entry.file.substr(entry.file.rfind('/'));
    if (::rename(entry.file.c_str(), where.c_str()) != 0) {
        reason = SystemReason(where, errno);
        return false;
    }
    // The row has been moved by now, so a failed flush is not reported.
    SyncFolder(folder_);
    return true;
}

JournalSend SendJournal(RecordJournal& journal, PlantDatabase& database, int language,
                        const std::function<void(const std::string& id, const CliMessage& why)>& refused)
{
    JournalSend send;
    const std::vector<RecordJournal::Entry> entries = journal.Unsent();
    // Each row handled moves from `left` to either `sent` or `refused`, so the three always add up
    // to the number of entries found at the start.
    send.left = entries.size();
    // Sets a row aside; false when that failed too, which stops the sending:
    // left where it is, it would stop every later row for ever.
    auto setAside = [&](const RecordJournal::Entry& entry, const CliMessage& reason) {
        std::string where, moveFailure;
        if (!journal.SetAside(entry, where, moveFailure)) {
            send.stop = DatabaseFailure::Refused;
            send.reason = Untranslated(moveFailure);
            return false;
        }
        --send.left;
        ++send.refused;
        LOG_W("Record row %s refused by the database: %s\n", entry.id.c_str(), reason.english.c_str());
        auto said = [&](int in, const std::string& why) {
            return Format(Utf8(CliTextFor(CliText::DatabaseRowRefused, in)), why, where);
        };
        // The message is built twice, in English and in the chosen language, each with the reason
        // in the same language and the path the row was moved to.
        refused(entry.id, {said(LanguageEnglish, reason.english), said(language, reason.chosen)});
        return true;
    };
    auto sent = [&](const RecordJournal::Entry& entry) {
        journal.Sent(entry);
        --send.left;
        ++send.sent;
    };
    // Many rows (a sync after an outage) go a batch to a transaction, so
    // that the server commits once for each batch; a batch that fails goes
    // again one row at a time, which finds the row the server refuses.
    for (std::size_t at = 0; at < entries.size();) {
        // `batch` and `rows` grow together, so the same index means the same row in both.
        // Unreadable files are set aside and do not count: 250 readable rows go as 100, 100 and
        // 50.
        std::vector<RecordJournal::Entry> batch;
        std::vector<std::pair<std::string, RecordRow>> rows;
        for (; at < entries.size() && batch.size() < JournalBatchRows; ++at) {
            RecordRow row;
            std::string unread;
            if (!journal.Read(entries[at], row, unread)) {
                if (!setAside(entries[at], Untranslated(unread))) return send;
                continue;
            }
            batch.push_back(entries[at]);
            rows.emplace_back(entries[at].id, std::move(row));
        }
        CliMessage reason;
        // A single row skips the batch and goes straight to Insert below.
        if (rows.size() > 1 && database.InsertAll(rows, reason)) {
            for (const RecordJournal::Entry& entry : batch) sent(entry);
            LOG_I("Record rows sent to the database: %zu\n", batch.size());
            continue;
        }
        // Only a refused row is worth searching for one by one. Any other failure ends the
        // sending, with the whole batch still in the folder for the next attempt.
        if (rows.size() > 1 && database.LastFailure() != DatabaseFailure::RowRefused) {
            send.stop = database.LastFailure();
            send.reason = reason;
            return send;
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            bool added = false;
            if (database.Insert(rows[i].first, rows[i].second, added, reason)) {
                sent(batch[i]);
                LOG_I("Record row %s sent to the database%s\n", batch[i].id.c_str(),
                      added ? "" : " (it was there already)");
            } else if (database.LastFailure() == DatabaseFailure::RowRefused) {
                if (!setAside(batch[i], reason)) return send;
            } else {
                // Rows of this batch that went through before the failure are already deleted and
                // counted, so the next run starts with this row.
                send.stop = database.LastFailure();
                send.reason = reason;
                return send;
            }
        }
    }
    return send;
}
