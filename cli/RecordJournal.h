// A station's journal of the rows it made for the plant's database: every
// row is kept here first, so that a server that is away, a network that is
// gone or a time-out loses nothing, and leaves once the database has it.
//
// One folder for each database (by its address, without a password) in the
// user's state folder, one file for each row not yet sent: a record of one
// row, as a CSV record holds it (byte-order mark, header, row), written in
// one write and fsync'd before it is named, so that a file that is there is
// whole. A row's id (the database's key for it) is in its file's name, so
// that a row sent again after its answer was lost is kept once; the names
// sort oldest first. A sent row's file is removed; rows the server refused
// move to the folder's "refused" folder for a person to look at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/CliError.h"
#include "cli/PlantDatabase.h"
#include "cli/ProductionRecord.h"

class RecordJournal {
public:
    // One row kept: its file and its id.
    struct Entry {
        std::string file;
        std::string id;
    };

    // The journal's folder for the database at `address`:
    // $XDG_STATE_HOME/hxr820b/journal/KEY (~/.local/state when XDG_STATE_HOME
    // is not an absolute path), KEY the first 16 hex digits of the SHA-256 of
    // the address without a password.
    static std::string FolderFor(const std::string& address);

    explicit RecordJournal(std::string folder);
    const std::string& Folder() const { return folder_; }

    // Makes the folder (mode 0700: the rows name operators) with the
    // address shown in a file "address" beside the rows, for a person to see
    // which database they are for. False with the reason (the path and the
    // system's text).
    [[nodiscard]] bool Open(const std::string& shownAddress, std::string& reason);
    // Keeps `row` under `id`; false with the reason when it could not be
    // kept whole (nothing of it is left then).
    [[nodiscard]] bool Keep(const std::string& id, const RecordRow& row, std::string& reason);
    // The rows kept, oldest first.
    std::vector<Entry> Unsent() const;
    // The row of an entry; false with the reason when its file cannot be
    // read or holds no whole row.
    [[nodiscard]] bool Read(const Entry& entry, RecordRow& row, std::string& reason) const;
    // The row is in the database: its file goes. Once gone, the row is
    // never sent again; were the removal lost in a crash, the row would be
    // sent again under its id, and kept once.
    void Sent(const Entry& entry);
    // Moves a row the server refused (or a file that holds none) out of
    // the rows to send, into the "refused" folder; `where` its new path.
    [[nodiscard]] bool SetAside(const Entry& entry, std::string& where, std::string& reason);

private:
    std::string folder_;
    std::uint64_t lastSequence_ = 0;
};

// What sending a journal came to.
struct JournalSend {
    int sent = 0;         // rows the database took, or had already
    int refused = 0;      // rows the server refused, set aside
    std::size_t left = 0; // rows still in the journal
    // Why sending stopped before the journal's end (Away or Refused), and
    // the reason; None when every row went.
    DatabaseFailure stop = DatabaseFailure::None;
    CliMessage reason;
};

// Sends the journal's rows over `database` (connected), oldest first, each
// in one statement that cannot add it twice, each file removed once its
// row is in. A row the server refuses (its values), or a file that holds no
// whole row, is set aside and told to `refused` with its id and the reason;
// the next rows go on. Anything else stops the sending, the row kept.
JournalSend SendJournal(RecordJournal& journal, PlantDatabase& database, int language,
                        const std::function<void(const std::string& id, const CliMessage& why)>& refused);
