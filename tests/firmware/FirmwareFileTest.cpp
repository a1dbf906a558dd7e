// The image check, case by case, with its log lines in order.
#include <gtest/gtest.h>

#include <cstring>

#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "firmware/BootProtocol.h"
#include "firmware/FirmwareFile.h"
#include "support/Crc32.h"
#include "support/Version.h"

namespace {

// Builds an image of the right size, with the GUID behind a zero byte at 2000. The CRC is taken
// after the GUID is in, so an image with a wrong GUID still has a matching CRC and fails for the
// GUID alone.
std::string Image(const std::string& guid, bool crcBigEndian = false)
{
    std::string image(FirmwareImageSize, '\0');
    for (std::size_t i = 0; i < 1000; ++i) image[i] = static_cast<char>(i * 7);
    image[2000] = '\0';
    image.replace(2001, guid.size(), guid);
    std::uint32_t crc = Crc32(0, image.data(), FirmwareCrcOffset);
    // The low byte goes first unless crcBigEndian is set: 0xC3BAAFDB is stored as DB AF BA C3, or
    // as C3 BA AF DB.
    for (int i = 0; i < 4; ++i)
        image[FirmwareCrcOffset + i] = static_cast<char>(crc >> (8 * (crcBigEndian ? 3 - i : i)));
    return image;
}

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The messages of the log, without the file column and line number; the
// file helpers' own lines are left out.
std::vector<std::string> Messages(const std::string& log)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        std::string line = log.substr(start, end - start);
        // The message starts at column 26. Lines with nothing there are dropped; on a shorter one
        // substr would throw.
        if (line.size() > 26 && line.rfind("Fileutils", 0) != 0) lines.push_back(line.substr(26));
        start = end + 1;
    }
    return lines;
}

TEST(CheckFirmwareFile, Cases)
{
    TempDir dir;
    std::string good = Image(ProductGuid);
    std::string zeros(FirmwareImageSize, '\0');
    struct Case {
        const char* what;
        std::string content; // empty: no file
        bool valid;
        // Each entry is only the start of a message, so a CRC value can be left out; the number of
        // messages must match exactly.
        std::vector<std::string> after; // the messages after "Fw file" and "Reading file"
    } cases[] = {
        {"valid", good, true, {"I File ok"}},
        {"missing", "", false, {}},
        {"one short", good.substr(0, FirmwareImageSize - 1), false, {}},
        {"one long", good + "x", false, {}},
        {"CRC stored big-endian",
         Image(ProductGuid, true),
         false,
         {"W CRC error", "W \tImage contained  : ", "W \tCalculated is    : "}},
        {"GUID in lower case only", Image(Lower(ProductGuid)), false, {"W GUID not found in file"}},
        {"all zero",
         zeros,
         false,
         {"W CRC error", "W \tImage contained  : 00000000", "W \tCalculated is    : C3BAAFDB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.Path() + "/missing.bin";
        if (!c.content.empty()) path = dir.Write(std::string(c.what) + ".bin", c.content);
        LogCapture log;
        EXPECT_EQ(CheckFirmwareFile(path.c_str()), c.valid);
        // Loading gives the bytes that passed, and none of a file that fails.
        std::vector<std::uint8_t> loaded = {1, 2, 3};
        // The vector starts with three bytes in it, so a failed load has to empty it, not just
        // leave it alone.
        EXPECT_EQ(LoadFirmwareFile(path.c_str(), loaded), c.valid);
        EXPECT_EQ(std::string(loaded.begin(), loaded.end()), c.valid ? c.content : "");
        // Both calls write to one capture, so its first half comes from the check and its second
        // from the load. Once the halves are known to be equal, the messages are read from the
        // first alone.
        EXPECT_EQ(log.Text().substr(log.Text().size() / 2), log.Text().substr(0, log.Text().size() / 2))
            << "the load logs as the check does";
        std::vector<std::string> messages = Messages(log.Text().substr(0, log.Text().size() / 2));
        ASSERT_GE(messages.size(), 2u) << log.Text();
        EXPECT_EQ(messages[0], "I Fw file: " + path);
        std::size_t next = 1;
        // A missing file counts as size 0. The size warning moves the line about reading from
        // place 1 to place 2, which next keeps track of.
        if (c.content.size() != FirmwareImageSize) {
            EXPECT_EQ(messages[next++], "W Wrong filesize: " + std::to_string(c.content.size()));
        }
        EXPECT_EQ(messages[next++], "I Reading file " + path);
        ASSERT_EQ(messages.size() - next, c.after.size()) << log.Text();
        for (std::size_t i = 0; i < c.after.size(); ++i)
            EXPECT_EQ(messages[next + i].rfind(c.after[i], 0), 0u) << messages[next + i];
    }
}

} // namespace
