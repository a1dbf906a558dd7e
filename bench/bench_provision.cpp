// The production station on the simulated line, on real time: ten units in
// sequence (sensors with old firmware and bare bootloaders in turn), each
// burnt, set up from a settings file, checked, reported and recorded. Prints
// where each unit's time went: the burn (the update sequence with the
// unit's restarts), the pauses (the settle a bootloader gets; for a sensor,
// the wait for its bootloader to show up and the same settle), the settings
// write and its verification, the report, the record, and the rest: the
// station's own time besides those. The goal is a rest of at most 0.5 s per unit.
//
//   bench_provision [UNITS]
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "common/TempDir.h"
#include "firmware/FirmwareImage.h"

namespace {

// The number after `"key":` in a JSON line; 0 when it is not there.
double Member(const std::string& line, const std::string& key)
{
    const std::size_t at = line.find("\"" + key + "\":");
    return at == std::string::npos ? 0 : std::atof(line.c_str() + at + key.size() + 3);
}

int Lines(const std::string& text)
{
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

} // namespace

int main(int argc, char** argv)
{
    const int units = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    TempDir dir;
    const std::vector<std::uint8_t> image = MakeFirmwareImage(MadeUpFirmwarePayload(), "2.05 01.12.2026");
    const std::string imagePath = dir.Write("new.bin", std::string(image.begin(), image.end()));
    const std::string settings = dir.Write("tank.xml", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                                                       "<Brimvale GUID='5CF51107-4F26-4588-9BF7-95E2C4042859'>"
                                                       "<HXR820B Version='1.10 13.02.12.11:08.26'>"
                                                       "<Fahrenheit>0</Fahrenheit><Jto>0.00</Jto><Jtf>1.0000</Jtf>"
                                                       "<Mode>0</Mode><Tt1>-10.0</Tt1><Tt2>150.0</Tt2><St>25.0</St>"
                                                       "<Ht>1.0</Ht><SwitchInv>0</SwitchInv><Name>Tank 7</Name>"
                                                       "</HXR820B></Brimvale>");
    const std::string& reports = dir.Path();
    const std::string record = dir.Path() + "/record.csv";

    std::ostringstream out;
    std::ostringstream err;
    std::istringstream in;
    CliIo io{out, err, in};
    io.defaultLanguage = 1;
    // Ends once every unit has its line.
    io.stopRequested = [&] { return Lines(out.str()) >= units; };
    std::cerr << "bench_provision: " << units << " units on the simulated line, real time...\n";
    const int code = RunCli({"--simulate=line:" + std::to_string(units), "--json", "provision", "--image", imagePath,
                             "--settings", settings, "--record", record, "--report-dir", reports},
                            io);
    if (code != 0) {
        std::cerr << "provision ended with " << code << "\n" << err.str() << out.str();
        return 1;
    }

    const char* parts[] = {"burn", "pauses", "settings", "report", "record", "rest"};
    std::printf("%-8s %-10s %7s %7s %9s %7s %7s %7s %7s\n", "unit", "arrived as", "burn", "pauses", "settings",
                "report", "record", "rest", "total");
    std::vector<double> sums(std::size(parts) + 1, 0);
    double worstRest = 0;
    std::istringstream lines(out.str());
    std::string line;
    int counted = 0;
    while (std::getline(lines, line) && counted < units) {
        if (line.find("\"serial\"") == std::string::npos) continue;
        const std::size_t serialAt = line.find("\"serial\":\"") + 10;
        const std::string serial = line.substr(serialAt, line.find('"', serialAt) - serialAt);
        const bool bootloader = line.find("\"bootloader\":true") != std::string::npos;
        std::printf("%-8s %-10s", serial.c_str(), bootloader ? "bootloader" : "sensor");
        for (std::size_t i = 0; i < std::size(parts); ++i) {
            const double seconds = Member(line.substr(line.find("\"timing\"")), parts[i]);
            sums[i] += seconds;
            std::printf(" %*.3f", i == 2 ? 9 : 7, seconds);
            if (i == 5) worstRest = std::max(worstRest, seconds);
        }
        const double total = Member(line, "seconds");
        sums.back() += total;
        std::printf(" %7.1f\n", total);
        ++counted;
    }
    std::printf("%-19s", "mean");
    for (std::size_t i = 0; i < std::size(parts); ++i) std::printf(" %*.3f", i == 2 ? 9 : 7, sums[i] / counted);
    std::printf(" %7.1f\n", sums.back() / counted);
    std::printf("rest per unit: mean %.3f s, worst %.3f s (goal: at most 0.5 s) -> %s\n", sums[5] / counted, worstRest,
                worstRest <= 0.5 ? "met" : "MISSED");
    return worstRest <= 0.5 ? 0 : 2;
}
