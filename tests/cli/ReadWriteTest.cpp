// read and write: the settings as the form shows them, settings files out
// and in, the changes shown, the confirmation, and the verification.
#include "tests/cli/CliFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "common/TempDir.h"
#include "form/SettingsFile.h"

namespace {

// These tests run the read and write commands in-process through Run against a simulated sensor
// memory, then compare the exit code, standard output and standard error with exact texts.
// SettingsFile builds the XML both as input for write and as the expected bytes of what read
// saves, so the two directions are held to one format. What a write did is checked in the sensor
// memory itself, not from the command's own report. Runs within a test share that memory, so their
// order matters: a successful write changes what the next run finds.
const std::string FileHead = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                             "<Brimvale GUID='5CF51107-4F26-4588-9BF7-95E2C4042859'>"
                             "<HXR820B Version='1.10 13.02.12.11:08.26'>";

// The values go into the XML as they are, unescaped, so a caller must escape the name itself
// (Kedel &amp; 1) and may pass text that is no number at all. The other fields are fixed, and St
// 25.0 and Ht 1.0 count in whichever unit the fahrenheit argument selects.
std::string SettingsFile(const std::string& fahrenheit, const std::string& mode, const std::string& tt1,
                         const std::string& tt2, const std::string& name)
{
    return FileHead + "<Fahrenheit>" + fahrenheit + "</Fahrenheit><Jto>0.00</Jto><Jtf>1.0000</Jtf><Mode>" + mode +
           "</Mode><Tt1>" + tt1 + "</Tt1><Tt2>" + tt2 +
           "</Tt2><St>25.0</St><Ht>1.0</Ht><SwitchInv>0</SwitchInv>"
           "<Name>" +
           name + "</Name></HXR820B></Brimvale>";
}

// GoogleTest makes a new fixture for each test, so settings and faults changed in one test do not
// reach the next. They do last from run to run inside a test.
class ReadWrite : public CliTest {
protected:
    ReadWrite() : memory(PlugSensor()) {}
    std::string Write(const std::string& name, const std::string& content) { return dir.Write(name, content); }
    std::string Folder(const std::string& name)
    {
        std::string path = dir.Path() + "/" + name;
        ::mkdir(path.c_str(), 0700);
        return path;
    }

    // The same memory the commands talk to. Tests read its settings, change them and set faults
    // between runs, without going through the command line.
    std::shared_ptr<SimSensorMemory> memory;
    TempDir dir;
};

TEST_F(ReadWrite, ReadShowsTheFormAndSavesTheWindowsFile)
{
    CliRun run = Run({"read"});
    ASSERT_EQ(run.code, CliDone) << run.err;
    // The literals break after \xB0 because a hex escape takes in every hex digit that follows:
    // written together, the C of the unit would become part of the escape.
    EXPECT_EQ(run.out, "Unit                       \xC2\xB0"
                       "C\n"
                       "Mode                       transmitter\n"
                       "Sensor offset [Jto]        0.00 \xC2\xB0"
                       "C\n"
                       "Sensor factor [Jtf]        1.0000\n"
                       "Min. temperature [Tt1]     0.0 \xC2\xB0"
                       "C\n"
                       "Max. temperature [Tt2]     100.0 \xC2\xB0"
                       "C\n"
                       "Switch temperature [St]    25.0 \xC2\xB0"
                       "C\n"
                       "Hysteresis [Ht]            1.0 \xC2\xB0"
                       "C\n"
                       "Inverted                   no\n"
                       "Name                       HXR820B\n");

    // The file the window saves from the same values, byte for byte.
    const std::string path = dir.Path() + "/out.xml";
    CliRun saved = Run({"read", "-o", path});
    EXPECT_EQ(saved.code, CliDone) << saved.err;
    // The notice goes to standard error, so standard output stays free for the data.
    EXPECT_EQ(saved.err, "Saved to " + path + "\n");
    EXPECT_EQ(FileContents(path), SettingsFile("0", "0", "0.0", "100.0", "HXR820B"));

    // In Fahrenheit, asked for or as the sensor was last set up.
    QJsonObject json = Json(Run({"read", "--json", "--fahrenheit"}).out);
    EXPECT_EQ(json["unit"].toString(), "F");
    // 100.0 °C is 100 * 9 / 5 + 32 = 212 °F. Here the option alone asks for Fahrenheit; the runs
    // after the flag is set below get it without the option.
    EXPECT_EQ(json["tt2"].toDouble(), 212.0);
    EXPECT_EQ(json["mode"].toString(), "transmitter");
    EXPECT_EQ(json["name"].toString(), "HXR820B");
    memory->settings.Flags |= FlagFahrenheit;
    // Seven bytes are the six characters and the ending zero. The sensor holds the name in
    // Latin-1, one byte for the æ, while the text output checked below must give it as the two
    // bytes of UTF-8.
    std::memcpy(memory->settings.Name, "K\xE6lder", 7);
    memory->settings.Seal();
    json = Json(Run({"read", "--json"}).out);
    EXPECT_EQ(json["unit"].toString(), "F");
    EXPECT_EQ(json["st"].toDouble(), 77.0);
    EXPECT_EQ(json["name"].toString(), QString::fromLatin1("K\xE6lder"));
    EXPECT_TRUE(Has(Run({"--lang", "da", "read"}).out, "Navn                       K\xC3\xA6lder\n"));

    CliRun unwritable = Run({"read", "-o", dir.Path() + "/no/such/folder.xml"});
    EXPECT_EQ(unwritable.code, CliFailed);
    EXPECT_EQ(unwritable.err, "hxr820b: An error occurred, file not saved! " + dir.Path() +
                                  "/no/such/folder.xml: No such file or directory\n");
}

TEST_F(ReadWrite, ReadSavesToWhatTheOutputNames)
{
    const std::string file = SettingsFile("0", "0", "0.0", "100.0", "HXR820B");
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened anew in a case that has a reader and closed at that case's end, so the last case
    // finds the FIFO without one. That is what makes its open fail with "No such device or
    // address".
    int reader = -1;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool withReader; // the FIFO has a reader
        int code;
        std::string out;
        std::string err;
        std::string read; // what the FIFO's reader gets
    } cases[] = {
        {"standard output", {"read", "-o", "-"}, false, CliDone, file, "", ""},
        {"standard output takes no JSON",
         {"--json", "read", "--output", "-"},
         false,
         CliUsage,
         "",
         "hxr820b read: -o - writes the file to standard output: it cannot go with --json\n"
         "Try 'hxr820b read --help'.\n",
         ""},
        {"a FIFO with a reader", {"read", "-o", fifo}, true, CliDone, "", "Saved to " + fifo + "\n", file},
        {"a FIFO nobody reads",
         {"read", "-o", fifo},
         false,
         CliFailed,
         "",
         "hxr820b: An error occurred, file not saved! " + fifo + ": No such device or address\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reader must be there before the command opens the FIFO for writing. O_NONBLOCK lets
        // this open return at once; without it the test would wait here for a writer that only the
        // Run below brings.
        if (c.withReader) reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        CliRun run = Run(c.args);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        if (c.withReader) {
            std::string got;
            char buffer[4096];
            // The bytes wait in the FIFO until the command has returned, which works because the
            // file is far smaller than a pipe's capacity. The loop ends at 0, when the writer has
            // closed and all is read, or at -1, so a non-blocking reader cannot hang the test.
            for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
                got.append(buffer, static_cast<std::size_t>(n));
            EXPECT_EQ(got, c.read);
            ::close(reader);
        }
        struct stat status = {};
        // The path must still be a FIFO after success and failure alike: saving may neither put a
        // regular file in its place nor remove it.
        EXPECT_TRUE(::stat(fifo.c_str(), &status) == 0 && S_ISFIFO(status.st_mode));
    }
}

TEST_F(ReadWrite, TheSavedPathIsShownAsItWasGiven)
{
    // Command-line paths are UTF-8 already: shown as they are, whole, in
    // JSON too. A path of other bytes still makes valid JSON.
    const std::string deep = dir.Path() + "/" + std::string(200, 'a') + "/" + std::string(200, 'b');
    std::filesystem::create_directories(deep);
    const std::string danish = dir.Path() + "/tank-\xC3\xA6.xml";
    const std::string longPath = deep + "/" + std::string(200, 'c') + "-\xC3\xB8.xml";
    // A lone E6 byte is not valid UTF-8. JSON shows it as the replacement character U+FFFD (EF BF
    // BD), but standard error must repeat the original byte.
    const std::string latin1 = dir.Path() + "/tank-\xE6.xml";
    struct Case {
        const char* what;
        std::string path;
        QString json; // what "saved" holds
    } cases[] = {
        {"a non-ASCII name", danish, QString::fromUtf8(danish)},
        {"a path longer than a line buffer", longPath, QString::fromUtf8(longPath)},
        {"a name that is not UTF-8", latin1, QString::fromUtf8(dir.Path() + "/tank-\xEF\xBF\xBD.xml")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CliRun json = Run({"--json", "read", "-o", c.path});
        EXPECT_EQ(json.code, CliDone) << json.err;
        EXPECT_EQ(Json(json.out)["saved"].toString(), c.json);
        // Each path is saved to three times, so the later runs also show that an existing file is
        // overwritten. The contents are compared after the last.
        CliRun plain = Run({"read", "-o", c.path});
        EXPECT_EQ(plain.code, CliDone);
        EXPECT_EQ(plain.err, "Saved to " + c.path + "\n");
        EXPECT_EQ(Run({"--lang", "da", "read", "-o", c.path}).err, "Gemt i " + c.path + "\n");
        EXPECT_EQ(FileContents(c.path), SettingsFile("0", "0", "0.0", "100.0", "HXR820B"));
    }
}

TEST_F(ReadWrite, WriteReadsTheFileFromStandardInputOrAPipe)
{
    const std::string file = SettingsFile("0", "0", "10.0", "90.5", "HXR820B");
    const std::string changes = "Tt1         0.0 -> 10.0 \xC2\xB0"
                                "C\n"
                                "Tt2         100.0 -> 90.5 \xC2\xB0"
                                "C\n";
    // A pipe's path, as <(...) gives it; filled and closed beforehand.
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // The whole file must fit in the pipe, as nothing reads it yet. The write end is closed next,
    // or the command would wait for more after the last byte instead of seeing the end.
    ASSERT_EQ(::write(ends[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
    ::close(ends[1]);
    // /proc/self names the process that opens the path, so this works only because the command
    // runs inside the test process. A pipe gives its bytes once, so just one case can use it.
    const std::string pipePath = "/proc/self/fd/" + std::to_string(ends[0]);
    const std::string fifo = dir.Path() + "/silent";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The order counts: the dry runs and the failures leave the sensor as it was, so the written
    // case, placed last, still finds the same changes to show. The oversized input is a good file
    // followed by spaces, which XML allows, so its size is the only ground for refusing it. The
    // silent FIFO must end in an error rather than a wait for a writer.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int code;
        std::string out;
        std::string err;
    } cases[] = {
        {"standard input", {"write", "-", "--dry-run"}, file, CliDone, changes, "Dry run: nothing written\n"},
        {"a pipe's path", {"write", pipePath, "--dry-run"}, "", CliDone, changes, "Dry run: nothing written\n"},
        {"nothing on standard input",
         {"write", "-", "--yes"},
         "",
         CliFailed,
         "",
         "hxr820b: Error reading file! -: not a settings file this tool can read\n"},
        {"more than a settings file holds",
         {"write", "-", "--yes"},
         file + std::string(SettingsFileLimit, ' '),
         CliFailed,
         "",
         "hxr820b: Error reading file! -: File too large\n"},
        {"a FIFO nobody writes to",
         {"write", fifo, "--yes"},
         "",
         CliFailed,
         "",
         "hxr820b: Error reading file! " + fifo + ": not a settings file this tool can read\n"},
        {"standard input, written", {"write", "-", "--yes"}, file, CliDone, changes, "Written and verified\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CliRun run = Run(c.args, c.input);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    ::close(ends[0]);
    // The memory holds hundredths of a degree Celsius: 10.0 is kept as 1000 and 90.5 as 9050.
    EXPECT_EQ(memory->settings.Tt1, 1000);
    EXPECT_EQ(memory->settings.Tt2, 9050);
}

TEST_F(ReadWrite, WriteShowsTheChangesAsksWritesAndVerifies)
{
    const std::string path = Write("new.xml", SettingsFile("0", "0", "10.0", "90.5", "Kedel &amp; 1"));
    const std::string changes = "Tt1         0.0 -> 10.0 \xC2\xB0"
                                "C\n"
                                "Tt2         100.0 -> 90.5 \xC2\xB0"
                                "C\n"
                                "Name        HXR820B -> Kedel & 1\n";
    const SettingsRecord before = memory->settings;
    // Compares the whole record byte by byte, so a change to a field that the output does not list
    // is caught as well.
    auto unchanged = [&] { return std::memcmp(&memory->settings, &before, sizeof before) == 0; };

    // Every refusal still prints the changes to standard output, while the question and the
    // outcome go to standard error. Having no terminal is a usage error, but a no or an empty
    // input at the question is a failure.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        bool terminal;
        int code;
        const char* err;
    } refusals[] = {
        {"dry run", {"write", path, "--dry-run"}, "", false, CliDone, "Dry run: nothing written\n"},
        {"no terminal to ask",
         {"write", path},
         "",
         false,
         CliUsage,
         "hxr820b: No terminal to ask on: give --yes to write without asking\n"},
        {"answered no",
         {"write", path},
         "n\n",
         true,
         CliFailed,
         "Write to the sensor? [y/N] hxr820b: Nothing written\n"},
        {"no answer", {"write", path}, "", true, CliFailed, "Write to the sensor? [y/N] hxr820b: Nothing written\n"},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.what);
        CliRun run = Run(c.args, c.input, nullptr, c.terminal);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.out, changes);
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(unchanged());
    }

    CliRun run = Run({"write", path}, "Y\n", nullptr, true);
    EXPECT_EQ(run.code, CliDone) << run.err;
    EXPECT_EQ(run.err, "Write to the sensor? [y/N] Written and verified\n");
    EXPECT_EQ(memory->settings.Tt1, 1000);
    EXPECT_EQ(memory->settings.Tt2, 9050);
    EXPECT_STREQ(memory->settings.Name, "Kedel & 1");

    // The same file again: nothing to do, nothing written.
    const std::uint32_t replies = memory->repliesMade;
    CliRun again = Run({"write", path, "--yes"});
    EXPECT_EQ(again.code, CliDone);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "The sensor already holds these settings\n");
    EXPECT_EQ(memory->repliesMade, replies + 1); // the read only
}

TEST_F(ReadWrite, WriteInFahrenheitAndSwitchModeAsJson)
{
    // The mode is given in hexadecimal here, and 0x1 must be read as the switch mode.
    const std::string path = Write("f.xml", SettingsFile("1", "0x1", "50.0", "122.0", "HXR820B"));
    CliRun run = Run({"--json", "write", "--yes", path});
    ASSERT_EQ(run.code, CliDone) << run.err;
    QJsonObject json = Json(run.out);
    EXPECT_TRUE(json["written"].toBool());
    EXPECT_TRUE(json["verified"].toBool());
    QStringList fields;
    for (const QJsonValue change : json["changes"].toArray()) fields << change.toObject()["field"].toString();
    // The file's St and Ht are in Fahrenheit as well: 25.0 and 1.0 there.
    EXPECT_EQ(fields, (QStringList{"unit", "mode", "tt1", "tt2", "st", "ht"}));
    // Index 2 is tt1, after unit and mode. The old value is shown in the file's unit, not the
    // sensor's former one: 0.0 °C becomes 32.0 °F.
    EXPECT_EQ(json["changes"].toArray()[2].toObject()["from"].toDouble(), 32.0);
    EXPECT_EQ(json["changes"].toArray()[2].toObject()["to"].toDouble(), 50.0);
    EXPECT_EQ(memory->settings.Flags & FlagFahrenheit, FlagFahrenheit);
    EXPECT_EQ(memory->settings.Mode, ModeSwitch);
    EXPECT_EQ(memory->settings.Tt1, 1000); // 50 °F in hundredths of a degree Celsius
    // (122 - 32) * 5 / 9 = 50 °C, kept as 5000.
    EXPECT_EQ(memory->settings.Tt2, 5000);
}

TEST_F(ReadWrite, WriteRefusesBadFilesAndFormErrorsWithTheFormsMessages)
{
    const SettingsRecord before = memory->settings;
    struct Case {
        const char* what;
        std::string content;
        const char* language;
        std::string err;
    } cases[] = {
        {"not a settings file", "<Brimvale/>", "en",
         "hxr820b: Error reading file! " + dir.Path() + "/bad.xml: not a settings file this tool can read\n"},
        {"in Danish", "", "da",
         "hxr820b: Filen kunne ikke l\xC3\xA6ses! " + dir.Path() +
             "/bad.xml: ikke en indstillingsfil, som dette v\xC3\xA6rkt\xC3\xB8j kan l\xC3\xA6se\n"},
        {"a field the form refuses", SettingsFile("0", "0", "abc", "90.0", "x"), "en",
         "hxr820b: Value error in field: Min. temperature [Tt1]\n"},
        {"out of range", SettingsFile("0", "0", "-300.0", "90.0", "x"), "en",
         "hxr820b: Value error in field: Min. temperature [Tt1]\n"},
        {"Tt1 not below Tt2", SettingsFile("0", "0", "90.0", "90.0", "x"), "en",
         "hxr820b: Min. temperature [Tt1] must be < [Tt2]\n"},
        {"UTF-8 the form cannot show",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>" +
             SettingsFile("0", "0", "1.0", "2.0", "\xE2\x82\xAC").substr(FileHead.find('\n') + 1),
         "en", "hxr820b: Error reading file! " + dir.Path() + "/bad.xml: not a settings file this tool can read\n"},
        {"a folder", "", "en", "hxr820b: Error reading file! " + dir.Path() + "/folder: Is a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The conversion to std::string makes == compare the text; two char pointers would compare
        // addresses. All other cases reuse the name bad.xml, which their expected messages
        // contain.
        const std::string path = std::string(c.what) == "a folder" ? Folder("folder") : Write("bad.xml", c.content);
        CliRun run = Run({"--lang", c.language, "write", "--yes", path});
        EXPECT_EQ(run.code, CliFailed);
        EXPECT_EQ(run.err, c.err);
        // Checked after each case, as --yes is given: only the refusal itself keeps the sensor
        // from being written.
        EXPECT_EQ(std::memcmp(&memory->settings, &before, sizeof before), 0);
    }
    CliRun missing = Run({"write", "--yes", dir.Path() + "/missing.xml"});
    EXPECT_EQ(missing.code, CliFailed);
    EXPECT_EQ(missing.err, "hxr820b: Error reading file! " + dir.Path() + "/missing.xml: No such file or directory\n");
}

TEST_F(ReadWrite, WriteToASensorThatFailsOrForgets)
{
    const std::string path = Write("new.xml", SettingsFile("0", "0", "10.0", "90.0", "HXR820B"));
    // The write is answered but the values are not kept, so only the read back afterwards can
    // tell. Hence written is true and verified false, and just the two fields that differ are
    // named.
    memory->faults.forgetWrites = true;
    CliRun forgotten = Run({"--json", "write", "--yes", path});
    EXPECT_EQ(forgotten.code, CliFailed);
    EXPECT_EQ(forgotten.err, "hxr820b: The sensor does not hold what was sent: Tt1, Tt2\n");
    QJsonObject json = Json(forgotten.out);
    EXPECT_TRUE(json["written"].toBool());
    EXPECT_FALSE(json["verified"].toBool());
    // One object for a script, the failure in it.
    EXPECT_EQ(std::count(forgotten.out.begin(), forgotten.out.end(), '\n'), 1) << forgotten.out;
    EXPECT_EQ(json["error"].toString(), "The sensor does not hold what was sent: Tt1, Tt2");
    EXPECT_EQ(json["exit"].toInt(), CliFailed);

    // The read is answered, the write is not.
    memory->faults.forgetWrites = false;
    // Counted from the replies made so far: with 3 made, reply 4 answers the read and reply 5, the
    // write's, is dropped. It must be set right before the run, as any run in between would shift
    // the count. The forgotten write left the old values in place, so this run again has changes
    // to send.
    memory->faults.dropReplyAt = memory->repliesMade + 2;
    CliRun lost = Run({"write", "--yes", path});
    EXPECT_EQ(lost.code, CliFailed);
    EXPECT_EQ(lost.err, "hxr820b: Communication failed\n");

    CliRun nobody = Run({"--serial", "SIM0009", "write", "--yes", path});
    // A serial number that no plugged sensor has gets an exit code of its own, distinct from a
    // failed write.
    EXPECT_EQ(nobody.code, CliNotFound);
}

} // namespace
