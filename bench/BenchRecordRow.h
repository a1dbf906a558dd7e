// A row of the production record as a busy line writes them, for the
// benchmarks of the record: every column that a provisioned unit fills,
// and a failed unit every tenth.
#pragma once

#include <string>

#include "cli/ProductionRecord.h"

inline RecordRow BenchRecordRow(int index)
{
    RecordRow row;
    row.utcSeconds = 1797336000 + index;
    row.station = "bench 7, line 2";
    row.operatorName = "K. Jensen";
    row.command = "provision";
    row.serial = "SIM" + std::to_string(index);
    row.deviceId = "5DBDC0F0";
    row.firmwareBefore = "2.04 12.11.2026";
    row.firmwareAfter = "2.05 01.12.2026";
    row.imageFile = "/srv/line/fw_2.05.bin";
    row.imageCrc32 = "717EAFB6";
    row.imageSha256 = std::string(64, 'a');
    row.settingsFile = "/srv/line/tank3.xml";
    row.settingsSha256 = std::string(64, 'b');
    row.unit = "C";
    row.mode = "transmitter";
    row.tt1 = "-20.0";
    row.tt2 = "120.0";
    row.name = "Tank \"3\"";
    row.ok = index % 10 != 0;
    row.failure = row.ok ? "" : "The sensor does not hold what was sent: Tt1\r\nand Tt2";
    row.failureCode = row.ok ? "" : "verify_mismatch";
    row.settingsWritten = row.ok ? "yes" : "no";
    row.toolVersion = "1.10 13.02.12.11:08.26";
    row.operatorUid = "station";
    row.durationSeconds = 14.2;
    return row;
}
