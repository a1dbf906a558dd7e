// What the tests of the commands that record share: fixed firmware images
// and settings files whose digests were worked out with other tools
// (Python's zlib.crc32 and hashlib.sha256 over the bytes laid out by hand),
// and the record read back by its header's column names.
#pragma once

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cli/ProductionRecord.h"
#include "common/TempDir.h"
#include "firmware/FirmwareImage.h"
#include "sim/SimLine.h"
#include "tests/cli/CliFixture.h"
#include "tests/cli/ReadCsv.h"
#include "tests/report/FixedReportStamp.h"

inline constexpr char NewVersion[] = "2.05 01.12.2026";
inline constexpr char OldVersion[] = "2.04 12.11.2026";
inline constexpr char NewerVersion[] = "2.06 05.12.2026";
inline constexpr char ToolVersion[] = "1.10 13.02.12.11:08.26";

// An image of a payload of 4096 bytes, byte i being i * step (mod 256), with
// a version text, its own CRC and the SHA-256 of all its bytes.
struct FixedImage {
    int step;
    const char* version;
    const char* crc;
    const char* sha256;
    std::string Bytes() const
    {
        std::vector<std::uint8_t> payload(4096);
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * step);
        const std::vector<std::uint8_t> image = MakeFirmwareImage(payload, version);
        return std::string(image.begin(), image.end());
    }
};
inline const FixedImage ImageA = {7, NewVersion, "717EAFB6",
                                  "f34cb3ed698aac44b59e06a3426ac88b15b2c51e3bc09e9b519efa15146486ce"};
// Other bytes, the same version text.
inline const FixedImage ImageB = {13, NewVersion, "1EB2DC7B",
                                  "7b708d4cd5a6a37cf27a03822bf92424a1db34ff585e2df4b9177d2059b78b20"};
// A's payload with a newer version.
inline const FixedImage ImageC = {7, NewerVersion, "B4000737",
                                  "7a97a691ef5c4a3ce53038e6b13dd11e3800668e45bbe8c63be11e35a70b84d8"};

// A settings file with this Tt1, and its SHA-256.
inline std::string TankSettings(const std::string& tt1)
{
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
           "<Brimvale GUID='5CF51107-4F26-4588-9BF7-95E2C4042859'>"
           "<HXR820B Version='1.10 13.02.12.11:08.26'><Fahrenheit>0</Fahrenheit>"
           "<Jto>0.00</Jto><Jtf>1.0000</Jtf><Mode>0</Mode><Tt1>" +
           tt1 +
           "</Tt1>"
           "<Tt2>150.0</Tt2><St>25.0</St><Ht>1.0</Ht><SwitchInv>0</SwitchInv>"
           "<Name>=Tank 7</Name></HXR820B></Brimvale>";
}
inline constexpr char TankSha256[] = "36a7c4fa2394187eab460e1aefb831c4d43b555912220b23edabd0aed7074f50"; // Tt1 -10.0
inline constexpr char ColderTankSha256[] =
    "e2d6900e96e622e4b5eaaa28dbc9cd6ec75298cf174bc924fddf0eaa1c8138af"; // Tt1 -20.0

inline std::string FileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A provisioned unit's row with every column set, as the writer takes it.
inline RecordRow ProvisionedRow(const std::string& serial)
{
    RecordRow row;
    row.utcSeconds = 1797336000; // 2026-12-15T12:00:00Z
    row.station = "bench-1";
    row.operatorName = "Jens";
    row.command = "provision";
    row.serial = serial;
    row.deviceId = "0000ABCD";
    row.firmwareBefore = OldVersion;
    row.firmwareAfter = NewVersion;
    row.imageFile = "firmware.bin";
    row.imageCrc32 = ImageA.crc;
    row.imageSha256 = ImageA.sha256;
    row.settingsFile = "tank.xml";
    row.settingsSha256 = TankSha256;
    row.unit = "C";
    row.mode = "transmitter";
    row.jto = "0.00";
    row.jtf = "1.0000";
    row.tt1 = "-10.0";
    row.tt2 = "150.0";
    row.st = "25.0";
    row.ht = "1.0";
    row.inversion = "0";
    row.name = "Tank 7";
    row.calibrationOffset = "-12";
    row.calibrationFactor = "1.20000";
    row.ok = true;
    row.durationSeconds = 4.1;
    row.settingsWritten = "yes";
    row.toolVersion = ToolVersion;
    row.operatorUid = "station";
    return row;
}

using RecordedRow = std::map<std::string, std::string>;

// The record read back: one map per row, by the header's column names.
inline std::vector<RecordedRow> ReadRecord(const std::string& path)
{
    std::vector<RecordedRow> rows;
    const std::optional<Records> records = ParseCsv(FileBytes(path));
    EXPECT_TRUE(records) << "not RFC 4180: " << FileBytes(path);
    if (!records || records->empty()) return rows;
    const std::vector<std::string>& header = records->front();
    for (std::size_t r = 1; r < records->size(); ++r) {
        const std::vector<std::string>& fields = (*records)[r];
        EXPECT_EQ(fields.size(), header.size()) << "row " << r;
        RecordedRow row;
        for (std::size_t c = 0; c < header.size() && c < fields.size(); ++c) row[header[c]] = fields[c];
        rows.push_back(row);
    }
    return rows;
}

// The name of the user the tests run as, as id(1) gives it.
inline std::string UserNameById()
{
    std::string name;
    if (FILE* id = ::popen("id -un", "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, id)) name += buffer;
        ::pclose(id);
    }
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return name;
}

// The tool against a simulated line, with image A and the -10.0 settings
// in a folder of the test's, a record there, and the fixed report stamp.
class LineTest : public CliTest {
protected:
    LineTest()
    {
        stamp = FixedReportStamp;
        image = dir.Write("firmware.bin", ImageA.Bytes());
        settings = dir.Write("tank.xml", TankSettings("-10.0"));
        record = dir.Path() + "/record.csv";
    }

    std::shared_ptr<SimLine> Line(std::vector<SimLineUnit> units)
    {
        SimLineOptions options;
        options.units = std::move(units);
        return StartLine(bus, options);
    }

    // Runs until `units` lines are out and the line has let them all go;
    // `between` runs once, when the first unit's line is out.
    CliRun RunFor(const std::shared_ptr<SimLine>& line, int units, const std::vector<std::string>& args,
                  std::function<void()> between = nullptr)
    {
        return RunUntil(args, [&, units](const std::string& out) {
            if (between && Lines(out) == 1) std::exchange(between, nullptr)();
            return Lines(out) >= units && line->Left() >= units;
        });
    }

    TempDir dir;
    std::string image;
    std::string settings;
    std::string record;
};
