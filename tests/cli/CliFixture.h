// Runs the command-line tool in place against the simulated bus on virtual
// time, with its output captured, and reads its JSON back with Qt's parser
// (an implementation of its own, so the check is independent).
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/StationConf.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "form/FormTexts.h"
#include "sim/SimBootloader.h"
#include "sim/SimSensor.h"
#include "tests/usb/FakeHid.h"

inline bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Standard output as a pipe whose reader goes away (| head -n N): it takes
// `lines` lines, then every write fails.
class ClosingPipe : public std::streambuf {
public:
    explicit ClosingPipe(std::size_t lines) : lines_(lines) {}
    std::string text;
    bool Closed() const { return lines_ == 0; }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (lines_ == 0) return traits_type::eof();
        text += traits_type::to_char_type(c);
        if (c == '\n') --lines_;
        return c;
    }

private:
    std::size_t lines_;
};

struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

class CliTest : public testing::Test {
protected:
    // The station's files are the test's own, none of them there until a
    // test writes one: the machine's home and /etc are never read.
    CliTest() : transport(bus)
    {
        userConf = stationDir.Path() + "/user/hxr820b/station.conf";
        systemConf = stationDir.Path() + "/etc/hxr820b/station.conf";
        SetStationConfPaths(userConf, systemConf);
        // Runs as another user look there too, as a station's user would.
        ::chmod(stationDir.Path().c_str(), 0755);
        // The station's journal, the test's own too.
        stateHome = stationDir.Path() + "/state";
        const char* before = std::getenv("XDG_STATE_HOME");
        if (before) stateBefore = before;
        ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
    }
    ~CliTest() override
    {
        SetStationConfPaths("", "");
        if (stateBefore)
            ::setenv("XDG_STATE_HOME", stateBefore->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
    }

    // `input` is what standard input holds; `stop` is asked at each step of
    // a loop (the Ctrl+C of a test).
    CliRun Run(const std::vector<std::string>& args, const std::string& input = "",
               std::function<bool()> stop = nullptr, bool terminal = false)
    {
        ClosingPipe pipe(outLines);
        std::ostream out(&pipe);
        std::ostringstream err;
        std::istringstream in(input);
        CliIo io{out, err, in};
        io.outIsTerminal = io.errIsTerminal = io.inIsTerminal = terminal;
        io.outColumns = io.errColumns = [this] { return columns; };
        io.defaultLanguage = LanguageEnglish;
        if (stop) io.stopRequested = std::move(stop);
        if (stopNow) io.stopNow = stopNow;
        if (stamp) io.reportStamp = stamp;
        io.outReaderGone = [&] { return !outDiskFull && pipe.Closed(); };
        CliRun run;
        run.code = RunCli(args, io);
        run.out = pipe.text;
        run.err = err.str();
        return run;
    }

    // Runs the tool with a stop that sees what it has printed on standard
    // output so far (it asks on its own thread, the one that prints).
    CliRun RunUntil(const std::vector<std::string>& args, std::function<bool(const std::string& out)> stop,
                    bool terminal = false)
    {
        std::ostringstream out;
        std::ostringstream err;
        std::istringstream in;
        CliIo io{out, err, in};
        io.outIsTerminal = io.errIsTerminal = terminal;
        io.defaultLanguage = LanguageEnglish;
        io.stopRequested = [&] { return stop(out.str()); };
        if (stopNow) io.stopNow = stopNow;
        if (stamp) io.reportStamp = stamp;
        CliRun run;
        run.code = RunCli(args, io);
        run.out = out.str();
        run.err = err.str();
        return run;
    }

    static int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

    // The terminal's width for Run (0: unknown), and how many lines its
    // standard output takes before its reader goes away.
    int columns = 0;
    std::size_t outLines = SIZE_MAX;
    // Those lines fill the disk instead: the writes fail, but no reader went.
    bool outDiskFull = false;
    // When, where and by whom a report is made; the real clock and host when empty.
    std::function<ReportStamp(const std::string&)> stamp;
    // The second stop of a run (Ctrl+C twice); never when empty.
    std::function<bool()> stopNow;

    std::shared_ptr<SimSensorMemory> PlugSensor(const std::string& serial = "SIM0001")
    {
        auto model = std::make_unique<SimSensor>(serial);
        auto memory = model->Memory();
        bus.Plug(std::move(model));
        return memory;
    }

    std::shared_ptr<SimSensorMemory> PlugBootloader(const std::string& serial, bool failing = false)
    {
        auto model = std::make_unique<SimBootloader>(serial);
        auto memory = model->Memory();
        memory->bootFaults.silent = failing; // never answers: the worker gives up with 6
        bus.Plug(std::move(model));
        return memory;
    }

    // Everything out, after the units booted by earlier runs have come back.
    void UnplugAll()
    {
        transport.Clock().Advance(1000000);
        for (const std::string& path : bus.Paths()) bus.Unplug(path);
    }

    // The JSON document of a run's output (one object per line: line `index`).
    static QJsonObject Json(const std::string& text, int index = 0)
    {
        std::istringstream lines(text);
        std::string line;
        for (int i = 0; i <= index; ++i) std::getline(lines, line);
        QJsonParseError error;
        QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
        return document.object();
    }

    TempDir stationDir;
    std::string stateHome; // XDG_STATE_HOME while the test runs
    std::optional<std::string> stateBefore;
    std::string userConf;
    std::string systemConf;
    SimBus bus;
    TransportOn transport;
    LogCapture log;
};
