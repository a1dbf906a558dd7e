// burn: the firmware update of one sensor or bootloader, and --all, the
// production loop, against the simulated sensor and bootloader. The
// worker's thread alone moves the virtual clock while it runs.
#include "tests/cli/CliFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "common/TempDir.h"
#include "firmware/FirmwareImage.h"
#include "support/Crc32.h"
#include "support/Version.h"

namespace {

constexpr char NewVersion[] = "2.07 03.12.2026";

class Burn : public CliTest {
protected:
    Burn()
    {
        std::vector<std::uint8_t> bytes = MakeFirmwareImage(MadeUpFirmwarePayload(), NewVersion);
        image = dir.Write("new.bin", std::string(bytes.begin(), bytes.end()));
    }

    static bool Updated(const std::shared_ptr<SimSensorMemory>& memory)
    {
        return ImageVersionText(memory->flash) == NewVersion;
    }

    TempDir dir;
    std::string image;
};

TEST_F(Burn, ASensorIsSentIntoItsBootloaderAndComesBackUpdated)
{
    auto memory = PlugSensor("SIM0001");
    auto other = PlugBootloader("SIM0099"); // another unit's: not to be taken
    CliRun run = Run({"burn", image});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "Update done\n");
    EXPECT_TRUE(Updated(memory));
    EXPECT_FALSE(Updated(other));
    EXPECT_TRUE(log.Contains(" I Enter bootloader\n"));
    EXPECT_TRUE(log.Contains(" I Result: 1\n"));
    // Not a terminal: the progress in plain lines, up to 100 %.
    EXPECT_NE(run.err.find("Updating firmware... 100%\n"), std::string::npos) << run.err;

    // Booted into the new firmware, it is a sensor again.
    transport.Clock().Advance(1000000);
    run = Run({"status", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(Json(run.out)["firmware"].toString(), NewVersion);
}

// Paths here may be longer than the 259 bytes of other systems.
TEST_F(Burn, AnImageWithALongPathIsBurntFromItsWholePath)
{
    const std::string folder = dir.DeepFolder(300);
    ASSERT_FALSE(folder.empty());
    const std::string longPath = folder + "/hxr820b_2.07.bin";
    ASSERT_EQ(std::rename(image.c_str(), longPath.c_str()), 0);
    for (const char* all : {"", "--all"}) {
        SCOPED_TRACE(all);
        auto memory = PlugBootloader(*all ? "SIM0002" : "SIM0001");
        std::vector<std::string> args = {"burn", longPath};
        if (*all) args.push_back(all);
        CliRun run = *all ? Run(args, "", [&] { return Updated(memory); }) : Run(args);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(Updated(memory));
        EXPECT_FALSE(log.Contains("does not exist"));
        UnplugAll();
    }
}

TEST_F(Burn, ALoneBootloaderIsUpdatedAndReportedAsJson)
{
    auto memory = PlugBootloader("SIM0001");
    CliRun run = Run({"burn", image, "--json", "--lang", "da"});
    ASSERT_EQ(run.code, 0) << run.err;
    QJsonObject json = Json(run.out);
    EXPECT_EQ(json["serial"].toString(), "SIM0001");
    EXPECT_EQ(json["result"].toInt(), 1);
    EXPECT_TRUE(json["success"].toBool());
    EXPECT_TRUE(Updated(memory));
    EXPECT_FALSE(log.Contains("Enter bootloader"));
}

TEST_F(Burn, AFailedUpdateGivesTheWorkersResult)
{
    PlugBootloader("SIM0001", true);
    CliRun run = Run({"burn", image});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err.substr(run.err.rfind("hxr820b: ")),
              "hxr820b: Updating firmware failed (00000006): the bootloader does not answer\n");
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(log.Count("Update failed, retry"), 2);

    run = Run({"burn", image, "--json", "--lang", "da"});
    EXPECT_EQ(run.code, 1);
    QJsonObject json = Json(run.out);
    EXPECT_EQ(json["result"].toInt(), 6);
    EXPECT_FALSE(json["success"].toBool());
    // The one object stands for the error object as well.
    EXPECT_EQ(Lines(run.out), 1) << run.out;
    EXPECT_EQ(json["exit"].toInt(), 1);
    // The error as scripts match it, the message as the operator reads it.
    EXPECT_EQ(json["error"].toString(), "Updating firmware failed (00000006): the bootloader does not answer");
    EXPECT_EQ(json["message"].toString(),
              QString::fromUtf8("Opdatering af firmware fejlede (00000006): bootloaderen svarer ikke"));
    EXPECT_NE(run.err.find("hxr820b: Opdatering af firmware fejlede (00000006): bootloaderen svarer ikke\n"),
              std::string::npos)
        << run.err;
}

// An image the bootloader would not take: refused before any device is
// touched, with the file and the reason; one that cannot be read is not
// called invalid.
TEST_F(Burn, AnInvalidImageIsRefusedFirst)
{
    auto sensor = PlugSensor("SIM0001");
    auto bootloader = PlugBootloader("SIM0002");
    std::vector<std::uint8_t> damaged = MakeFirmwareImage(MadeUpFirmwarePayload(), NewVersion);
    damaged[100] ^= 0x01;
    std::vector<std::uint8_t> foreign = MakeFirmwareImage(MadeUpFirmwarePayload(), NewVersion);
    const std::string guid = ProductGuid;
    auto at = std::search(foreign.begin(), foreign.end(), guid.begin(), guid.end());
    ASSERT_NE(at, foreign.end());
    *at ^= 0x01;
    // Its CRC made right again, so that only the GUID is wrong.
    const std::uint32_t crc = Crc32(0, foreign.data(), foreign.size() - 4);
    for (int i = 0; i < 4; ++i) foreign[foreign.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    const std::string shortFile = dir.Write("short.bin", "not firmware");
    const std::string damagedFile = dir.Write("damaged.bin", std::string(damaged.begin(), damaged.end()));
    const std::string foreignFile = dir.Write("foreign.bin", std::string(foreign.begin(), foreign.end()));
    const struct {
        std::string path;
        const char* language;
        std::string message;
    } cases[] = {
        {shortFile, "en", "Invalid firmware file: " + shortFile + ": wrong size: 12 bytes, 28672 expected"},
        {shortFile, "da",
         "Ugyldig firmware-fil: " + shortFile + ": forkert st\xC3\xB8rrelse: 12 bytes, skal v\xC3\xA6re 28672"},
        {damagedFile, "en", "Invalid firmware file: " + damagedFile + ": its CRC-32 does not match"},
        {foreignFile, "en",
         "Invalid firmware file: " + foreignFile + ": not firmware for the HXR820B (the product's GUID is missing)"},
        {dir.Path() + "/missing.bin", "da",
         "Firmware-filen kan ikke l\xC3\xA6ses: " + dir.Path() + "/missing.bin: No such file or directory"},
        {dir.Path(), "en", "The firmware file cannot be read: " + dir.Path() + ": Is a directory"},
    };
    for (const auto& c : cases) {
        for (bool all : {false, true}) {
            std::vector<std::string> args = {"burn", c.path, "--lang", c.language};
            if (all) args.push_back("--all");
            // A stop at once: a refused image must not get as far as the loop.
            CliRun run = Run(args, "", [] { return true; });
            EXPECT_EQ(run.code, 1) << c.path;
            EXPECT_EQ(run.err, "hxr820b: " + c.message + "\n");
        }
    }
    for (const std::string& path : bus.Paths()) EXPECT_EQ(bus.HostReportsSeen(path), 0u) << path;
    EXPECT_FALSE(Updated(sensor));
    EXPECT_FALSE(Updated(bootloader));
}

TEST_F(Burn, WhichUnit)
{
    const struct {
        std::vector<const char*> sensors;
        std::vector<const char*> bootloaders;
        const char* serial; // --serial, nullptr: none
        int code;
        const char* message; // on standard error; nullptr: the update's
        const char* updated; // the unit updated
    } cases[] = {
        {{}, {}, nullptr, 3, "No sensor or bootloader found", nullptr},
        {{"SIM0001", "SIM0002"},
         {},
         nullptr,
         4,
         "More than one sensor is connected! Choose one with --serial",
         nullptr},
        {{},
         {"SIM0001", "SIM0002"},
         nullptr,
         4,
         "More than one sensor is connected! Choose one with --serial",
         nullptr},
        {{"SIM0001", "SIM0002"}, {}, "SIM0002", 0, nullptr, "SIM0002"},
        {{}, {"SIM0001", "SIM0002"}, "SIM0002", 0, nullptr, "SIM0002"},
        // A sensor goes before a bootloader.
        {{"SIM0001"}, {"SIM0002"}, nullptr, 0, nullptr, "SIM0001"},
        {{"SIM0001"}, {"SIM0002"}, "SIM0002", 0, nullptr, "SIM0002"},
        {{"SIM0001"}, {}, "SIM0003", 3, "No sensor or bootloader found", nullptr},
    };
    for (const auto& c : cases) {
        UnplugAll();
        std::map<std::string, std::shared_ptr<SimSensorMemory>> units;
        for (const char* serial : c.sensors) units[serial] = PlugSensor(serial);
        for (const char* serial : c.bootloaders) units[serial] = PlugBootloader(serial);
        std::vector<std::string> args = {"burn", image};
        if (c.serial) args.insert(args.end(), {"--serial", c.serial});
        CliRun run = Run(args);
        SCOPED_TRACE(testing::Message() << c.sensors.size() << " sensors, " << c.bootloaders.size()
                                        << " bootloaders, serial " << (c.serial ? c.serial : "-"));
        EXPECT_EQ(run.code, c.code) << run.err;
        if (c.message) {
            EXPECT_EQ(run.err, std::string("hxr820b: ") + c.message + "\n");
        }
        for (const auto& [serial, memory] : units)
            EXPECT_EQ(Updated(memory), c.updated && serial == c.updated) << serial;
    }
}

TEST_F(Burn, ASensorThatDoesNotTakeTheBootloaderCommand)
{
    auto memory = PlugSensor("SIM0001");
    memory->faults.dropReplyAt = 1;
    CliRun run = Run({"burn", image});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "hxr820b: Communication failed\n");
    EXPECT_TRUE(log.Contains(" W Enter bootloader failed\n"));
    EXPECT_FALSE(log.Contains("Fw update start"));
}

// A unit another program holds (another copy of the tool, say) is named,
// sensor or bootloader, and nothing is burnt.
TEST_F(Burn, AUnitInUseElsewhereIsNamed)
{
    for (bool sensor : {true, false}) {
        UnplugAll();
        auto memory = sensor ? PlugSensor("SIM0001") : PlugBootloader("SIM0001");
        const std::string path = bus.Paths().back();
        int error = 0;
        std::unique_ptr<HidHandle> elsewhere = bus.Open(path, error);
        ASSERT_TRUE(elsewhere);
        CliRun run = Run({"burn", image});
        SCOPED_TRACE(sensor);
        EXPECT_EQ(run.code, 3);
        EXPECT_EQ(run.err, "hxr820b: A sensor was found at " + path + ", but another program is using it\n");
        EXPECT_FALSE(Updated(memory));
    }
}

// On a terminal the bar fits its width, however narrow: a wrapped line
// would scroll a new line per update. The percentage stays in sight while
// there is room for it.
TEST_F(Burn, TheProgressBarFitsTheTerminal)
{
    const struct {
        int columns;
        const char* last; // the last update, as shown
    } cases[] = {
        {60, "Updating firmware... [##############################] 100%"},
        {40, "Updating firmware... [###########] 100%"},
        {20, "Up[##########] 100%"},
        {6, "[] 10"},
        {0, "Updating firmware... [##############################] 100%"}, // unknown: as it is
    };
    for (const auto& c : cases) {
        UnplugAll();
        PlugBootloader("SIM0001");
        columns = c.columns;
        CliRun run = Run({"burn", image}, "", nullptr, true);
        SCOPED_TRACE(c.columns);
        ASSERT_EQ(run.code, 0) << run.err;
        std::vector<std::string> updates;
        for (std::size_t at = 0; (at = run.err.find('\r', at)) != std::string::npos;) {
            std::size_t end = run.err.find('\x1B', ++at);
            updates.push_back(run.err.substr(at, end - at));
        }
        // How many updates there are is up to the worker's pace; the last
        // one always comes.
        ASSERT_FALSE(updates.empty()) << run.err;
        EXPECT_EQ(updates.back(), c.last);
        for (const std::string& update : updates) {
            if (c.columns > 0) {
                EXPECT_LT(update.size(), static_cast<std::size_t>(c.columns)) << update;
            }
        }
        EXPECT_EQ(Lines(run.err), 1) << run.err; // one line, ended once at the end
    }
}

TEST_F(Burn, UsageErrors)
{
    const std::vector<std::string> cases[] = {
        {"burn"},
        {"burn", image, image},
        {"burn", image, "--all", "--serial", "SIM0001"},
        {"burn", image, "--force"},
    };
    for (const auto& args : cases) {
        CliRun run = Run(args);
        EXPECT_EQ(run.code, 2) << args.size();
        EXPECT_NE(run.err.find("Try 'hxr820b burn --help'."), std::string::npos) << run.err;
    }
}

// --all over several units in bootloader mode, one of them failing, and a
// sensor that is left alone; the stop comes between units.
TEST_F(Burn, AllBurnsEachUnitOnceAndSumsUp)
{
    auto first = PlugBootloader("SIM0001");
    auto failing = PlugBootloader("SIM0002", true);
    auto third = PlugBootloader("SIM0003");
    auto sensor = PlugSensor("SIM0004");
    CliRun run = RunUntil({"burn", image, "--all"}, [](const std::string& out) { return Lines(out) >= 3; });
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "SIM0001: Update done\n"
                       "SIM0002: Updating firmware failed (00000006): the bootloader does not answer\n"
                       "SIM0003: Update done\n"
                       "Burnt 2, failed 1\n");
    EXPECT_TRUE(Updated(first));
    EXPECT_TRUE(Updated(third));
    EXPECT_FALSE(Updated(failing));
    EXPECT_EQ(sensor->repliesMade, 0u);
    EXPECT_EQ(run.err.find("Stopping"), std::string::npos);
    EXPECT_EQ(log.Count(" I Burnmode Firmware update\n"), 3);
}

// On a terminal the line where it echoed ^C is ended before the summary.
TEST_F(Burn, AllStoppedOnATerminalEndsTheEchoedLine)
{
    PlugBootloader("SIM0001");
    CliRun run = RunUntil(
        {"burn", image, "--all"}, [](const std::string& out) { return Lines(out) >= 1; }, true);
    EXPECT_EQ(run.out, "SIM0001: Update done\nBurnt 1, failed 0\n");
    // The progress bar's own line end, then the echo's.
    EXPECT_TRUE(run.err.ends_with("100%\x1B[K\n\n")) << run.err;
    EXPECT_EQ(run.err.find("Stopping"), std::string::npos);
}

TEST_F(Burn, AllAsJson)
{
    PlugBootloader("SIM0001", true);
    PlugBootloader("SIM0002");
    CliRun run = RunUntil({"burn", image, "--all", "--json"}, [](const std::string& out) { return Lines(out) >= 2; });
    EXPECT_EQ(run.code, 1);
    ASSERT_EQ(Lines(run.out), 3) << run.out;
    const struct {
        const char* serial;
        int result;
    } units[] = {{"SIM0001", 6}, {"SIM0002", 1}};
    for (int i = 0; i < 2; ++i) {
        QJsonObject json = Json(run.out, i);
        EXPECT_EQ(json["serial"].toString(), units[i].serial);
        EXPECT_EQ(json["result"].toInt(), units[i].result);
        EXPECT_EQ(json["success"].toBool(), units[i].result == 1);
    }
    QJsonObject summary = Json(run.out, 2);
    EXPECT_EQ(summary["burnt"].toInt(), 1);
    EXPECT_EQ(summary["failed"].toInt(), 1);
}

// A unit that failed stays in bootloader mode and is not taken again; once
// it has left and comes back, it is.
TEST_F(Burn, AllTakesAUnitAgainOnlyAfterItHasLeft)
{
    auto memory = PlugBootloader("SIM0001", true);
    int checksAfterFailure = 0;
    CliRun run = RunUntil({"burn", image, "--all"}, [&](const std::string& out) {
        if (Lines(out) >= 2) return true;
        if (Lines(out) == 1) {
            ++checksAfterFailure;
            if (checksAfterFailure == 5) {
                bus.Unplug(bus.Paths().front());
            } else if (checksAfterFailure == 8) {
                memory->bootFaults.silent = false;
                bus.Plug(std::make_unique<SimBootloader>(memory));
            }
        }
        return false;
    });
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "SIM0001: Updating firmware failed (00000006): the bootloader does not answer\n"
                       "SIM0001: Update done\n"
                       "Burnt 1, failed 1\n");
    EXPECT_EQ(log.Count(" I Fw update start\n"), 2);
    EXPECT_TRUE(Updated(memory));
}

// The image is checked again for each unit: one replaced meanwhile by a
// bad file is not burnt, and the unit counts as failed.
TEST_F(Burn, AllChecksTheImageForEachUnit)
{
    const std::vector<std::uint8_t> good = MakeFirmwareImage(MadeUpFirmwarePayload(), NewVersion);
    for (bool json : {false, true}) {
        UnplugAll();
        dir.Write("new.bin", std::string(good.begin(), good.end()));
        auto first = PlugBootloader("SIM0001");
        auto second = PlugBootloader("SIM0002");
        std::vector<std::string> args = {"burn", image, "--all"};
        if (json) args.push_back("--json");
        CliRun run = RunUntil(args, [&](const std::string& out) {
            if (Lines(out) == 1) dir.Write("new.bin", "half a file");
            return Lines(out) >= 2;
        });
        SCOPED_TRACE(json);
        EXPECT_EQ(run.code, 1);
        if (!json) {
            EXPECT_EQ(run.out, "SIM0001: Update done\nSIM0002: Invalid firmware file: " + image +
                                   ": wrong size: 11 bytes, 28672 expected\nBurnt 1, failed 1\n");
        } else {
            QJsonObject refused = Json(run.out, 1);
            EXPECT_EQ(refused["serial"].toString(), "SIM0002");
            EXPECT_TRUE(refused["result"].isNull());
            EXPECT_FALSE(refused["success"].toBool());
        }
        EXPECT_TRUE(Updated(first));
        EXPECT_FALSE(Updated(second));
    }
    EXPECT_EQ(log.Count(" I Fw update start\n"), 2);
}

// A bootloader that holds its first packet until the test lets it go: a
// stop then surely comes while its burn runs.
class GatedBootloader final : public SimDevice {
public:
    struct Gate {
        std::atomic<bool> reached{false};
        std::atomic<bool> open{false};
    };
    GatedBootloader(const std::string& serial, std::shared_ptr<Gate> gate) : inner_(serial), gate_(std::move(gate)) {}
    const std::shared_ptr<SimSensorMemory>& Memory() const { return inner_.Memory(); }

    SimIdentity Identity() const override { return inner_.Identity(); }
    void OnPlugged(SimContext& ctx) override { inner_.OnPlugged(ctx); }
    void OnTimer(SimContext& ctx) override { inner_.OnTimer(ctx); }
    void OnHostReport(const std::uint8_t* payload64, SimContext& ctx) override
    {
        gate_->reached = true;
        // Bounded: a test that never opens fails instead of hanging.
        for (int waited = 0; !gate_->open && waited < 5000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        inner_.OnHostReport(payload64, ctx);
    }

private:
    SimBootloader inner_;
    std::shared_ptr<Gate> gate_;
};

TEST_F(Burn, AStopDuringABurnEndsTheLoopAfterThatUnit)
{
    for (const char* language : {"en", "da"}) {
        UnplugAll();
        auto gate = std::make_shared<GatedBootloader::Gate>();
        auto model = std::make_unique<GatedBootloader>("SIM0001", gate);
        auto memory = model->Memory();
        bus.Plug(std::move(model));
        PlugBootloader("SIM0002"); // waits for the next round, which does not come
        int stopsAsked = 0;
        CliRun run = RunUntil({"burn", image, "--all", "--lang", language}, [&](const std::string&) {
            ++stopsAsked;
            if (!gate->reached) return false;
            gate->open = true;
            return true;
        });
        SCOPED_TRACE(language);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(Updated(memory));
        if (std::string(language) == "en") {
            EXPECT_EQ(run.out, "SIM0001: Update done\nBurnt 1, failed 0\n");
            EXPECT_NE(run.err.find("hxr820b: Stopping after this unit\n"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.out, "SIM0001: Opdatering er fuldf\xC3\xB8rt\nBr\xC3\xA6ndt 1, fejlet 0\n");
            EXPECT_NE(run.err.find("hxr820b: Stopper efter denne enhed\n"), std::string::npos) << run.err;
        }
        EXPECT_GE(stopsAsked, 2);
    }
}

// A stop during burn mode's pause before a unit's burn (Ctrl+C, SIGTERM,
// SIGHUP) starts no burn; once the worker has started, the unit is finished.
TEST_F(Burn, AStopDuringTheSettlePauseStartsNoBurn)
{
    const struct {
        std::uint32_t stopAtMs; // virtual time after the start
        bool burnt;
    } cases[] = {{500, false}, {1990, false}, {2100, true}};
    for (const auto& c : cases) {
        UnplugAll();
        auto memory = PlugBootloader("SIM0001");
        const std::uint32_t start = transport.Ms();
        const int startsBefore = log.Count(" I Fw update start\n");
        CliRun run = Run({"burn", image, "--all"}, "", [&] { return transport.Ms() - start >= c.stopAtMs; });
        SCOPED_TRACE(c.stopAtMs);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(Updated(memory), c.burnt);
        EXPECT_EQ(log.Count(" I Fw update start\n") - startsBefore, c.burnt ? 1 : 0);
        EXPECT_EQ(run.out, c.burnt ? "SIM0001: Update done\nBurnt 1, failed 0\n" : "Burnt 0, failed 0\n");
        if (!c.burnt) {
            EXPECT_FALSE(Has(run.err, "Stopping")) << run.err;
        }
    }
}

// Nobody reads the results any more (| tee into a closed pipe): the unit
// being burnt is finished, no further one is taken, and the run fails.
TEST_F(Burn, AllEndsWhenNobodyReadsItsResults)
{
    auto first = PlugBootloader("SIM0001");
    auto second = PlugBootloader("SIM0002");
    outLines = 0;
    int asked = 0;
    CliRun run = Run({"burn", image, "--all"}, "", [&] { return ++asked > 10000; });
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(Updated(first));
    EXPECT_FALSE(Updated(second));
    EXPECT_TRUE(Has(run.err, "hxr820b: Standard output cannot be written")) << run.err;
    EXPECT_LT(asked, 10000);
}

TEST_F(Burn, AllWithNothingToBurnWaitsUntilStopped)
{
    auto sensor = PlugSensor("SIM0001");
    int checks = 0;
    const std::uint64_t start = transport.Clock().NowMicros();
    CliRun run = Run({"burn", image, "--all"}, "", [&] { return ++checks > 10; });
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "Burnt 0, failed 0\n");
    // Looked every 200 ms, as the window's supervision does (a look itself
    // takes a little).
    const std::uint64_t waited = transport.Clock().NowMicros() - start;
    EXPECT_GE(waited, 10 * 200000u);
    EXPECT_LT(waited, 11 * 200000u);
    EXPECT_EQ(sensor->repliesMade, 0u);
}

} // namespace
