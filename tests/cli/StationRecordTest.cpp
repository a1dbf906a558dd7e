// The production record states what happened to each unit and nothing
// else, and a station goes on failing no good unit: files replaced during a
// run, a unit pulled at each step of its settings, an image another station
// holds, a disk that fills, a bootloader that never answers, a second
// Ctrl+C. On the simulated line and virtual time.
#include "tests/cli/RecordFixture.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>

#include "common/PrivateDevices.h"
#include "common/Unprivileged.h"

namespace {

// Forwards to the bus but for a restart: the unit leaves and never comes
// back (a unit that does not boot).
class NoReturn final : public SimContext {
public:
    explicit NoReturn(SimContext& inner) : inner_(inner) {}
    std::uint64_t NowMicros() const override { return inner_.NowMicros(); }
    void Send(const std::uint8_t* payload, std::uint32_t delayMicros) override { inner_.Send(payload, delayMicros); }
    void WakeAt(std::uint64_t whenMicros) override { inner_.WakeAt(whenMicros); }
    void Replug(std::unique_ptr<SimDevice>, std::uint32_t afterMicros, std::uint32_t absentMicros) override
    {
        inner_.Replug(nullptr, afterMicros, absentMicros);
    }

private:
    SimContext& inner_;
};

// A bootloader during whose burn the image file is replaced (when block
// `swapAtBlock` arrives: half way through), as another station or a person
// replacing the file on a shared folder would; optionally one that never
// comes back as a sensor.
class SwappingBootloader final : public SimDevice {
public:
    SwappingBootloader(const std::string& serial, std::string path, std::string replacement, bool neverBack)
        : inner_(serial), path_(std::move(path)), replacement_(std::move(replacement)), neverBack_(neverBack)
    {}
    const std::shared_ptr<SimSensorMemory>& Memory() const { return inner_.Memory(); }

    SimIdentity Identity() const override { return inner_.Identity(); }
    void OnPlugged(SimContext& ctx) override { inner_.OnPlugged(ctx); }
    void OnTimer(SimContext& ctx) override
    {
        Forward(ctx, [&](SimContext& to) { inner_.OnTimer(to); });
    }
    void OnHostReport(const std::uint8_t* payload, SimContext& ctx) override
    {
        if (std::memcmp(payload, BootMarker, 4) == 0 && (payload[4] | payload[5] << 8) == CmdFlashBlock &&
            ++blocks_ == SwapAtBlock) {
            // Replaced whole, as the tool's own saves do.
            const std::string temporary = path_ + ".new";
            std::ofstream(temporary, std::ios::binary) << replacement_;
            std::rename(temporary.c_str(), path_.c_str());
        }
        Forward(ctx, [&](SimContext& to) { inner_.OnHostReport(payload, to); });
    }

private:
    static constexpr int SwapAtBlock = 56; // of 112
    template <typename Handle>
    void Forward(SimContext& ctx, Handle handle)
    {
        if (!neverBack_) return handle(ctx);
        NoReturn dropping(ctx);
        handle(dropping);
    }

    SimBootloader inner_;
    std::string path_;
    std::string replacement_;
    bool neverBack_;
    int blocks_ = 0;
};

class StationRecord : public LineTest {
protected:
    void Expect(const RecordedRow& row, const FixedImage& burnt, const char* settingsSha)
    {
        EXPECT_EQ(row.at("image_crc32"), burnt.crc);
        EXPECT_EQ(row.at("image_sha256"), burnt.sha256);
        EXPECT_EQ(row.at("settings_sha256"), settingsSha);
    }
};

// Both files replaced between two units: the second gets the new bytes and
// its row names them, not those the station started with.
TEST_F(StationRecord, EachRowNamesTheBytesItsUnitWasGiven)
{
    auto line = Line({SimLineUnit{}, SimLineUnit{}});
    CliRun run = RunFor(line, 2, {"provision", "--image", image, "--settings", settings, "--record", record}, [&] {
        dir.Write("firmware.bin", ImageB.Bytes());
        dir.Write("tank.xml", TankSettings("-20.0"));
    });
    EXPECT_EQ(run.code, CliDone) << run.err;
    const auto rows = ReadRecord(record);
    ASSERT_EQ(rows.size(), 2u) << FileBytes(record);
    Expect(rows[0], ImageA, TankSha256);
    Expect(rows[1], ImageB, ColderTankSha256);
    EXPECT_EQ(rows[1].at("tt1"), "-20.0");
    const std::string flash(line->Memory(1)->flash.begin(), line->Memory(1)->flash.end());
    EXPECT_EQ(flash, ImageB.Bytes());
    EXPECT_EQ(line->Memory(1)->settings.Tt1, -2000);

    // burn --all the same way: each unit's row, each unit's bytes.
    for (const char* serial : {"SIM0101", "SIM0102"}) bus.Plug(std::make_unique<SimBootloader>(serial));
    dir.Write("firmware.bin", ImageA.Bytes());
    const std::string burnRecord = dir.Path() + "/burn.csv";
    bool swapped = false;
    run = RunUntil({"burn", image, "--all", "--record", burnRecord}, [&](const std::string& out) {
        if (Lines(out) == 1 && !std::exchange(swapped, true)) dir.Write("firmware.bin", ImageC.Bytes());
        return Lines(out) >= 2;
    });
    EXPECT_EQ(run.code, CliDone) << run.err;
    const auto burnt = ReadRecord(burnRecord);
    ASSERT_EQ(burnt.size(), 2u) << FileBytes(burnRecord);
    EXPECT_EQ(burnt[0].at("image_crc32"), ImageA.crc);
    EXPECT_EQ(burnt[1].at("image_crc32"), ImageC.crc);
    EXPECT_EQ(burnt[1].at("image_sha256"), ImageC.sha256);
    EXPECT_EQ(burnt[0].at("firmware_after"), NewVersion);
    EXPECT_EQ(burnt[1].at("firmware_after"), NewerVersion);
}

// The image replaced half way through a burn: the unit holds what was
// burnt, and its row says what the unit itself reports once it is back,
// not what the file says now. A unit that does not come back has no
// firmware_after, and its row says so.
TEST_F(StationRecord, FirmwareAfterIsWhatTheUnitReports)
{
    const struct {
        std::vector<std::string> args;
        bool neverBack;
    } cases[] = {
        {{"burn", image, "--record", record}, false},
        {{"burn", image, "--all", "--record", record}, false},
        {{"provision", "--image", image, "--record", record, "--once"}, false},
        {{"burn", image, "--record", record}, true},
        {{"provision", "--image", image, "--record", record, "--once"}, true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 4 ? " " + c.args[2] : "") + (c.neverBack ? ", never back" : ""));
        transport.Clock().Advance(20000000);
        for (const std::string& path : bus.Paths()) bus.Unplug(path);
        std::filesystem::remove(record);
        dir.Write("firmware.bin", ImageA.Bytes());
        const std::string serial = "SIM05" + std::to_string(10 + index++);
        auto model = std::make_unique<SwappingBootloader>(serial, image, ImageC.Bytes(), c.neverBack);
        auto memory = model->Memory();
        bus.Plug(std::move(model));
        CliRun run = RunUntil(c.args, [](const std::string& out) { return Lines(out) >= 1; });
        EXPECT_EQ(FileBytes(image), ImageC.Bytes()) << "the file was not replaced during the burn";
        EXPECT_EQ(ImageVersionText(memory->flash), NewVersion);
        const auto rows = ReadRecord(record);
        ASSERT_EQ(rows.size(), 1u) << FileBytes(record);
        EXPECT_EQ(rows[0].at("image_crc32"), ImageA.crc);
        EXPECT_EQ(rows[0].at("firmware_after"), c.neverBack ? "" : NewVersion);
        EXPECT_EQ(rows[0].at("result"), c.neverBack ? "failed" : "ok");
        EXPECT_EQ(rows[0].at("failure_code"), c.neverBack ? "not_back" : "");
        if (c.neverBack) {
            EXPECT_EQ(run.code, CliFailed);
            EXPECT_EQ(rows[0].at("failure"), "The unit did not come back as a sensor after the update");
        } else {
            EXPECT_EQ(run.code, CliDone) << run.err;
        }
    }
}

// The bus as another program on the same machine sees it: every device that
// shows up after it is armed is opened there at once, as a window left open
// beside a station takes each sensor that appears.
class TakenElsewhere final : public HidBackend {
public:
    explicit TakenElsewhere(SimBus& bus) : bus_(bus), previous_(SetHidBackend(this))
    {
        for (const std::string& path : bus.Paths()) known_.insert(path);
    }
    ~TakenElsewhere() override
    {
        SetHidBackend(previous_);
        std::lock_guard<std::mutex> hold(lock_);
        held_.clear();
    }
    bool ListInterfaces(std::vector<HidInterface>& out, std::size_t limit) override
    {
        if (!bus_.ListInterfaces(out, limit)) return false;
        std::lock_guard<std::mutex> hold(lock_);
        for (const HidInterface& info : out) {
            if (!known_.insert(info.path).second) continue;
            int error = 0;
            if (auto handle = bus_.Open(info.path, error)) {
                held_.push_back(std::move(handle));
                taken_.push_back(info.path);
            }
        }
        return true;
    }
    std::unique_ptr<HidHandle> Open(const std::string& path, int& error) override { return bus_.Open(path, error); }
    std::vector<std::string> Taken()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return taken_;
    }

private:
    SimBus& bus_;
    HidBackend* previous_;
    std::mutex lock_;
    std::set<std::string> known_;
    std::vector<std::unique_ptr<HidHandle>> held_;
    std::vector<std::string> taken_;
};

// A burnt unit that another program takes as it comes back is burnt all the
// same, but the station cannot check it: it fails, and its reason names the
// sensor the other program holds instead of saying it never came back.
TEST_F(StationRecord, AUnitTakenElsewhereOnItsReturnIsNamed)
{
    const std::string english = "The unit did not come back as a sensor after the update: a sensor at %1 is used by "
                                "another program";
    const std::string danish =
        "Enheden kom ikke tilbage som sensor efter opdateringen: en sensor p\xC3\xA5 %1 bruges af et andet program";
    const struct {
        std::vector<std::string> args;
        const char* told; // where the reason is told: standard error, or the unit's line
        const std::string& reason;
    } cases[] = {
        {{"burn", image, "--record", record}, "err", english},
        {{"provision", "--image", image, "--record", record, "--once"}, "out", english},
        {{"--lang", "da", "provision", "--image", image, "--record", record, "--once"}, "out", danish},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        UnplugAll();
        std::filesystem::remove(record);
        auto memory = PlugBootloader("SIM0700");
        CliRun run;
        std::vector<std::string> taken;
        {
            TakenElsewhere elsewhere(bus);
            run = RunUntil(c.args, [](const std::string& out) { return Lines(out) >= 1; });
            taken = elsewhere.Taken();
        }
        ASSERT_EQ(taken.size(), 1u);
        std::string reason = c.reason;
        reason.replace(reason.find("%1"), 2, taken[0]);
        EXPECT_EQ(ImageVersionText(memory->flash), NewVersion);
        EXPECT_EQ(run.code, CliFailed);
        EXPECT_TRUE(Has(std::string(c.told) == "err" ? run.err : run.out, reason)) << run.out << run.err;
        const auto rows = ReadRecord(record);
        ASSERT_EQ(rows.size(), 1u) << FileBytes(record);
        EXPECT_EQ(rows[0].at("failure_code"), "not_back");
        EXPECT_EQ(rows[0].at("failure"), reason);
        EXPECT_EQ(rows[0].at("firmware_after"), "");
    }
}

// A sensor that does not take the request into its bootloader got no image
// and still runs what it ran: its row says so.
TEST_F(StationRecord, AnUpdateThatNeverStartedNamesNoImage)
{
    auto memory = PlugSensor("SIM0600");
    memory->faults.dropReplyAt = 2; // the status is answered, the request into the bootloader not
    CliRun run = Run({"burn", image, "--record", record});
    EXPECT_EQ(run.code, CliFailed);
    const auto rows = ReadRecord(record);
    ASSERT_EQ(rows.size(), 1u) << FileBytes(record);
    EXPECT_EQ(rows[0].at("image_file"), "");
    EXPECT_EQ(rows[0].at("image_crc32"), "");
    EXPECT_EQ(rows[0].at("firmware_after"), OldVersion);
    EXPECT_EQ(rows[0].at("failure_code"), "communication");
}

// What the row holds of a unit's settings at each point where it can be
// lost: only values the unit was confirmed to hold.
TEST_F(StationRecord, SettingsWrittenSaysWhatTheUnitGot)
{
    const struct {
        const char* what;
        std::uint32_t unplugAt; // the host's report that pulls the unit: 1 status, 2 settings read, 3 the write
        bool forgetful;
        const char* written;
        bool values;
        const char* code;
    } cases[] = {
        {"pulled before the write", 2, false, "no", false, "communication"},
        {"pulled at the write", 3, false, "unknown", false, "communication"},
        {"takes the write but keeps its old values", 0, true, "no", false, "verify_mismatch"},
        {"written and read back", 0, false, "yes", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(record);
        SimLineUnit unit;
        unit.link.unplugAtHostReport = c.unplugAt;
        unit.faults.forgetWrites = c.forgetful;
        auto line = Line({unit});
        RunFor(line, 1, {"provision", "--settings", settings, "--record", record, "--once"});
        const auto rows = ReadRecord(record);
        ASSERT_EQ(rows.size(), 1u) << FileBytes(record);
        EXPECT_EQ(rows[0].at("settings_written"), c.written);
        EXPECT_EQ(rows[0].at("tt1"), c.values ? "-10.0" : "");
        EXPECT_EQ(rows[0].at("name"), c.values ? "'=Tank 7" : "");
        EXPECT_EQ(rows[0].at("failure_code"), c.code);
        EXPECT_EQ(rows[0].at("settings_sha256"), TankSha256);
        transport.Clock().Advance(10000000);
    }

    // A unit that holds the file already is left alone: nothing written,
    // and the values it was read to hold.
    std::filesystem::remove(record);
    PlugSensor("SIM0200");
    for (const char* written : {"yes", "no"}) {
        CliRun run = Run({"provision", "--settings", settings, "--record", record, "--once"});
        EXPECT_EQ(run.code, CliDone) << run.err;
        EXPECT_EQ(ReadRecord(record).back().at("settings_written"), written);
        EXPECT_EQ(ReadRecord(record).back().at("tt1"), "-10.0");
    }
}

// Another station reading the same image, or any program holding a lock on
// it, must not make a good image "invalid".
TEST_F(StationRecord, AnImageAnotherProcessHoldsLockedIsStillRead)
{
    for (int lock : {LOCK_SH, LOCK_EX}) {
        SCOPED_TRACE(lock == LOCK_SH ? "shared" : "exclusive");
        int ready[2];
        int release[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
        std::fflush(nullptr);
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(image.c_str(), O_RDONLY);
            const char locked = fd >= 0 && ::flock(fd, lock) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &locked, 1);
            char ignored;
            (void)!::read(release[0], &ignored, 1); // until the test is done
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        char locked = 0;
        ASSERT_EQ(::read(ready[0], &locked, 1), 1);
        ASSERT_EQ(locked, 'y');

        transport.Clock().Advance(20000000);
        for (const std::string& path : bus.Paths()) bus.Unplug(path);
        auto burnt = std::make_unique<SimBootloader>("SIM0301");
        auto burntMemory = burnt->Memory();
        bus.Plug(std::move(burnt));
        CliRun run = Run({"burn", image});
        EXPECT_EQ(run.code, CliDone) << run.err;
        EXPECT_EQ(ImageVersionText(burntMemory->flash), NewVersion);

        auto line = Line({SimLineUnit{}});
        run = RunFor(line, 1, {"provision", "--image", image, "--once"});
        EXPECT_EQ(run.code, CliDone) << run.err;
        EXPECT_EQ(ImageVersionText(line->Memory(0)->flash), NewVersion);

        ::close(release[1]);
        ::close(ready[0]);
        int status = 0;
        ::waitpid(holder, &status, 0);
    }
}

TEST_F(StationRecord, TheExpectedFirmwareMustBeTheImages)
{
    // Refused before any unit: it would keep every 2.04 unit and burn 2.05
    // into the rest.
    auto line = Line({SimLineUnit{}});
    for (const char* language : {"en", "da"}) {
        CliRun run = Run({"provision", "--image", image, "--expect-firmware", "2.04", "--lang", language});
        EXPECT_EQ(run.code, CliFailed);
        EXPECT_EQ(run.err, std::string(language) == "en"
                               ? "hxr820b: " + image + ": the image holds version 2.05 01.12.2026, not 2.04\n"
                               : "hxr820b: " + image + ": firmware-filen har version 2.05 01.12.2026, ikke 2.04\n");
    }
    EXPECT_EQ(line->Memory(0)->repliesMade, 0u);
    transport.Clock().Advance(10000000);

    // An image replaced during the run by one of another version: the next
    // unit is not burnt with it.
    line = Line({SimLineUnit{}, SimLineUnit{}});
    CliRun run = RunFor(line, 2, {"provision", "--image", image, "--expect-firmware", "2.05", "--record", record},
                        [&] { dir.Write("firmware.bin", ImageC.Bytes()); });
    EXPECT_EQ(run.code, CliFailed);
    EXPECT_TRUE(Has(run.out,
                    "SIM0002  firmware 2.04  failed: " + image + ": the image holds version 2.06 05.12.2026, not 2.05"))
        << run.out;
    EXPECT_EQ(line->Memory(1)->firmwareText, OldVersion);
    const auto rows = ReadRecord(record);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].at("failure_code"), "image_version");
    EXPECT_EQ(rows[1].at("image_crc32"), "");
}

// A row that cannot be written fails its unit (the failure bell), stops the
// station after it, and is counted; the check before the first unit has
// written, so it took the disk while it had room.
TEST_F(StationRecord, ALostRowFailsTheUnitAndStopsTheStation)
{
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        enum Outcome { Stopped = 0, WrongExit = 10, WrongLine, SecondTaken, NoBell };
        ChildRun child = RunInChild([&](std::string& skip) -> int {
            PrivateDevices disk; // its tmpfs is a small disk to fill
            if (!MakePrivateDevices(dir.Path() + (json ? "/disk-json" : "/disk"), disk, skip)) return 0;
            const std::string lost = disk.folder + "/record.csv";
            auto line = Line({SimLineUnit{}, SimLineUnit{}});
            bool filled = false;
            std::vector<std::string> args = {"provision", "--record", lost, "--bell"};
            if (json) args.insert(args.begin(), "--json");
            CliRun run = RunUntil(args, [&](const std::string& out) {
                if (!std::exchange(filled, true)) {
                    // After the start check: the disk fills up.
                    std::ofstream filler(disk.folder + "/filler", std::ios::binary);
                    const std::string block(4096, 'f');
                    while (filler.write(block.data(), block.size())) {}
                }
                return Lines(out) >= 2 && line->Left() >= 2;
            });
            if (run.code != CliFailed) return WrongExit;
            const std::string reason = "not recorded: " + lost + ": No space left on device";
            if (json) {
                const QJsonObject unit = Json(run.out, 0);
                const QJsonObject summary = Json(run.out, 1);
                if (unit["ok"].toBool() || unit["recorded"].toBool() || unit["failureCode"] != "not_recorded" ||
                    summary["failed"].toInt() != 1 || summary["notRecorded"].toInt() != 1)
                    return WrongLine;
            } else {
                const std::regex expected("SIM0001  firmware 2.04  failed: " + reason +
                                          "  [0-9.]+ s\nProvisioned 0, failed 1, not recorded 1\n");
                if (!std::regex_match(run.out, expected)) {
                    std::fprintf(stderr, "%s", run.out.c_str());
                    return WrongLine;
                }
            }
            if (!Has(run.err, "\a\a\a")) return NoBell;
            return line->Memory(1)->repliesMade == 0 ? Stopped : SecondTaken;
        });
        if (child.skipped) GTEST_SKIP() << child.reason;
        EXPECT_EQ(child.status, Stopped) << "10 exit status, 11 the lines, 12 the next unit was taken, 13 no bell";
        transport.Clock().Advance(20000000);
    }
}

// A bootloader that never answers: each attempt is named while it runs,
// and the result in words; a second Ctrl+C ends the unit at the update's
// next step instead of after the last retry, and ends the station.
TEST_F(StationRecord, ABootloaderThatNeverAnswers)
{
    for (const char* language : {"en", "da"}) {
        SCOPED_TRACE(language);
        SimLineUnit silent;
        silent.bootloader = true;
        silent.bootFaults.silent = true;
        auto line = Line({silent});
        CliRun run = RunFor(line, 1, {"provision", "--image", image, "--lang", language});
        EXPECT_EQ(run.code, CliFailed);
        const bool english = std::string(language) == "en";
        EXPECT_TRUE(Has(run.out, english ? "SIM0001  firmware bootloader  failed: Updating firmware failed "
                                           "(00000006): the bootloader does not answer"
                                         : "SIM0001  firmware bootloader  fejlede: Opdatering af firmware fejlede "
                                           "(00000006): bootloaderen svarer ikke"))
            << run.out;
        for (const char* attempt : {"2", "3"})
            EXPECT_TRUE(Has(run.err, english ? std::string("(attempt ") + attempt + " of 3) 0%"
                                             : std::string("(fors\xC3\xB8g ") + attempt + " af 3) 0%"))
                << run.err;
        EXPECT_FALSE(Has(run.err, english ? "attempt 1" : "1 af 3"));
        transport.Clock().Advance(20000000);
    }

    SimLineUnit silent;
    silent.bootloader = true;
    silent.bootFaults.silent = true;
    auto line = Line({silent, SimLineUnit{}});
    const std::uint32_t start = transport.Ms();
    // Ctrl+C twice, 20 s into the unit (its first attempt).
    auto twice = [&] { return transport.Ms() - start >= 20000; };
    stopNow = twice;
    CliRun run = Run({"provision", "--image", image, "--record", record}, "", twice);
    stopNow = nullptr;
    EXPECT_EQ(run.code, CliFailed);
    EXPECT_TRUE(std::regex_match(run.out, std::regex("SIM0001  firmware bootloader  failed: Updating firmware failed "
                                                     "\\(0000000D\\): stopped  [0-9.]+ s\nProvisioned 0, failed 1\n")))
        << run.out;
    EXPECT_TRUE(Has(run.err, "hxr820b: Stopping now: the unit is ended at the update's next step\n")) << run.err;
    EXPECT_LT(transport.Ms() - start, 30000u) << "not ended before the retries";
    EXPECT_EQ(log.Count("Update failed, retry"), 4) << "only the four of the two runs above";
    const auto rows = ReadRecord(record);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("failure_code"), "stopped");
    EXPECT_EQ(rows[0].at("result"), "failed");
    EXPECT_EQ(line->Arrived(), 1) << "the station took no further unit";
}

// A file that is not this tool's record, or an older one, takes no row.
TEST_F(StationRecord, AForeignRecordIsRefusedBeforeAnyUnit)
{
    auto line = Line({SimLineUnit{}});
    const struct {
        std::string contents;
        std::string reason;
    } cases[] = {
        {"time;station;operator\r\n1;2;3\r\n", ": not a production record of this tool; its first line is: "
                                               "time;station;operator"},
        {"time,station,operator,command,serial,device_id,firmware_before,firmware_after,image_file,image_crc32,"
         "settings_file,settings_sha256,unit,mode,jto,jtf,tt1,tt2,st,ht,inversion,name,calibration_offset,"
         "calibration_factor,result,failure,duration_s\r\n",
         ": the record was made by an older version; start a new file"},
    };
    for (const auto& c : cases) {
        dir.Write("record.csv", c.contents);
        CliRun run = Run({"provision", "--record", record});
        EXPECT_EQ(run.code, CliFailed);
        EXPECT_EQ(run.err, "hxr820b: " + record + c.reason + "\n");
        EXPECT_EQ(FileBytes(record), c.contents);
    }
    EXPECT_EQ(line->Memory(0)->repliesMade, 0u);
}

// Input refused before any unit is touched records nothing; a unit
// provisioned again keeps its earlier report.
TEST_F(StationRecord, RefusedInputRecordsNothingAndReportsAreKept)
{
    auto memory = PlugSensor("SIM0400");
    const std::string backwards = dir.Write("backwards.xml", TankSettings("200.0")); // Tt1 above Tt2
    const struct {
        std::vector<std::string> args;
        int code;
    } refused[] = {
        {{"write", backwards, "--yes", "--record", record}, CliFailed},
        {{"write", dir.Path() + "/missing.xml", "--yes", "--record", record}, CliFailed},
        {{"calibrate", "--offset", "abc", "--record", record}, CliUsage},
    };
    for (const auto& [args, code] : refused) {
        CliRun run = Run(args);
        EXPECT_EQ(run.code, code) << args[1];
        EXPECT_FALSE(std::filesystem::exists(record)) << args[1];
    }
    EXPECT_EQ(memory->repliesMade, 0u);

    const std::string reports = dir.Path() + "/reports";
    std::filesystem::create_directory(reports);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Run({"provision", "--report-dir", reports, "--once"}).code, CliDone);
    for (const char* name : {"SIM0400.pdf", "SIM0400-2.pdf", "SIM0400-3.pdf"})
        EXPECT_EQ(FileBytes(reports + "/" + name).rfind("%PDF", 0), 0u) << name;
}

} // namespace
