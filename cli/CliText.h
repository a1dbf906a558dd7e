// The tool's own texts, in Danish and English.
#pragma once

#include "form/FormTexts.h" // the languages

// Texts of the tool's own, in Danish and English (Latin-1): the only place
// they choose a language. The system's messages and the calibration
// dialog's labels come from form/FormTexts.
enum class CliText {
    NoSensor,           // no sensor found
    NoDevice,           // neither a sensor nor a bootloader
    NoSensorWithSerial, // %1: the serial number --serial asked for
    OnlyBootloader,     // no sensor, but the bootloader %1 (its serial number), and how to burn it
    UseSerial,          // hint after "more than one"
    NotATerminal,       // a question without a terminal
    ConfirmWrite,       // the question before a write
    NothingToChange,
    Cancelled,
    Written,
    VerifyFailed, // %1: the fields that differ
    Saved,        // %1: the path
    DryRun,
    Stopping,     // Ctrl+C during a burn
    InUse,        // %1: the path of a device another program holds
    OutputFailed, // standard output takes no more (a closed pipe, a full disk)
    // Words of read, calibrate and doctor.
    Yes,
    No,
    Unknown,
    ModeLabel,           // "Tilstand" / "Mode", read's line of the mode
    ConstantCurrent,     // the mode's name
    ConstantCurrentMode, // calibrate's line of the mode
    On,
    Off,
    OtherSettings, // calibrate: settings it did not change differ
    BurnSummary,   // %1 units burnt, %2 failed
    // doctor's report and advice; %1, %2, %3 are filled in.
    Bus,
    Id,
    Manufacturer,
    Product,
    Serial,
    Interface,
    Matches,
    Access,
    HeldBy,
    Reports,
    Usable,
    Rule,
    Group,
    Sensor,
    Bootloader,
    Neither,
    AccessGranted,
    AccessDenied,
    NodeMissing,
    Nobody,
    HolderOpen,
    HolderLocked,
    UnknownProgram,
    Unnumbered,
    Numbered,
    Input,
    Output,
    None,
    Bytes,
    AsExpected,
    NotAsExpected,
    NoDescriptor,
    CannotBeRead,
    Empty,
    Truncated,
    Malformed,
    RuleMissing,
    Member,
    NotInSession,
    NotMember,
    NoGroup,
    NoNodes,
    NotListed,
    Advisory,
    Unreadable,
    AdviceHeading,
    Simulated,
    PlugIn,
    InstallRule,
    ReloadUdev,
    UseSeat,
    JoinGroup,
    LogInAgain,
    CreateGroup,
    CloseOpen,
    CloseLocked,
    LayoutDiffers,
    FoundNoAccess, // the last line when a unit is there that this user may not open
    // report
    ReportFailed, // drawing the PDF failed
    // provision
    WaitingForUnits,
    WritingSettings,
    Checking,
    WritingReport,
    FirmwareWord,
    Kept,
    SettingsWritten,
    SettingsUnchanged,
    UnitOk,
    UnitFailed,       // %1: the reason
    NotRecorded,      // %1: the reason
    ProvisionSummary, // %1 provisioned, %2 failed
    NoImageForBootloader,
    NotBackAsSensor,
    NotBackInUse, // %1: the path of a sensor another program holds
    UnitGone,
    SensorBreak,
    ReportFolderUnusable, // %1: the folder
    UpdateAttempt,        // %1 of %2: the progress label from the second attempt on
    // What each failed update's result means (the worker's results).
    ResultNotStarted,      // 0
    ResultNoBootloader,    // 3
    ResultNoImage,         // 4
    ResultNoTargetInfo,    // 6
    ResultBurnFailed,      // 7
    ResultVerifyFailed,    // 8
    ResultUserNotValid,    // 9
    ResultStartUserFailed, // 10
    ResultBootFailed,      // 11
    ResultNoExitCode,      // 12
    ResultStopped,         // 13
    ImageVersionDiffers,   // %1 the image, %2 its version, %3 the expected one
    ProvisionSummaryLost,  // %1 provisioned, %2 failed, %3 not recorded
    BurnSummaryLost,       // %1 burnt, %2 failed, %3 not recorded
    StoppingNow,           // a second Ctrl+C during a unit
    UnitStopped,           // the failure of a unit ended by it
    // A number option's value refused: %1 the option, %2 what it counts,
    // %3 and %4 its range, %5 its decimals.
    NumberOptionRange,    // not a number, or out of the range
    NumberOptionWhole,    // a fraction for an option of whole numbers
    NumberOptionDecimals, // more decimals than the option takes
    NumberOptionComma,    // a decimal comma
    Milliseconds,         // what the number options count
    Readings,
    Seconds,
    Microamperes,
    Factor,
    PdfToTerminal, // report -o - with standard output on a terminal
    // station.conf's faults: %1 the file, %2 the line, %3 the key.
    StationConfSyntax,
    StationConfKey,
    StationConfTwice,
    StationConfValue,
    // history: its table's headings, no rows (%1 the serial, %2 the
    // record), and a row left out (%1 the record, %2 its line).
    HistoryTime,
    HistoryCommand,
    HistoryStation,
    HistoryOperator,
    HistoryFirmware,
    HistoryDuration,
    HistoryResult,
    HistoryNone,
    HistoryDamaged,
    // record export: %1 the option and %2 the value given; a file as the
    // record; --json; a stop before the end. And a server that does not
    // answer (%1 seconds), after its address.
    ExportBadTime,
    ExportFileRecord,
    ExportJson,
    ExportStopped,
    DatabaseNoAnswer,
    // The record in the plant's database; each reason follows its address.
    DatabasePassword,     // a password in the address
    DatabaseNoSchema,     // no tables yet
    DatabaseOlderSchema,  // %1 the tables' version, %2 this tool's
    DatabaseNewerSchema,  // %1 the tables' version, %2 this tool's
    DatabaseBadValue,     // %1 a column, %2 a value it cannot hold
    RecordCreated,        // record init: %1 the address, %2 the version
    RecordThere,          // record init: %1 the address, %2 the version
    StationGrantsHeading, // %1 the role
    DatabaseNotConnected, // a statement with no connection
    // The station's journal of rows for the database.
    DatabaseAway,        // %1 the reason, %2 the journal's folder
    DatabaseTakesNoRows, // %1 the reason, %2 the journal's folder
    DatabaseBack,        // %1 rows sent from the journal
    RecordedLocally,     // a unit's row in the journal only
    DatabaseRowRefused,  // %1 the server's reason, %2 where the row is kept
    SummaryLocal,        // %1 rows not yet in the database, after a summary
    RequireDbStop,       // --require-db and a row not in the database
    RecordSynced,        // record sync: %1 sent, %2 the address, %3 left, %4 refused
    Count                // not a text: how many there are
};
// The text in `language`; the tool's default, English, for any other.
const char* CliTextFor(CliText text, int language);
