// The main window runs this check before an update; it logs under its name.
#define HXR_LOG_FILE "HXR820BGuiDlg.cpp"
#include "firmware/FirmwareFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "firmware/BootProtocol.h"
#include "support/Crc32.h"
#include "support/Fileutils.h"
#include "support/Log.h"
#include "support/Version.h"

// Does the full load and drops the bytes, so both entry points accept exactly the same files.
bool CheckFirmwareFile(const char* path, FirmwareFileFault* fault)
{
    std::vector<std::uint8_t> image;
    return LoadFirmwareFile(path, image, fault);
}

namespace {

// A file that is not there, not a file, or not to be read by this user:
// the errno that says so, else 0.
int UnreadableError(const char* path)
{
    struct stat status = {};
    // errno is returned at once, before another call can change it. A directory passes stat, so it
    // gets its error by hand.
    if (::stat(path, &status) != 0) return errno;
    if (S_ISDIR(status.st_mode)) return EISDIR;
    if (::access(path, R_OK) != 0) return errno;
    return 0;
}

} // namespace

bool LoadFirmwareFile(const char* path, std::vector<std::uint8_t>& image, FirmwareFileFault* fault)
{
    FirmwareFileFault unused;
    // With no `fault` given, the local one takes the writes, and the code below needs no null
    // checks.
    FirmwareFileFault& found = fault ? *fault : unused;
    found = {};
    // The first fault is the reason: a file not there has no size either.
    auto refused = [&](FirmwareFileFault::Kind kind) {
        if (found.kind == FirmwareFileFault::None) found.kind = kind;
    };
    image.clear();
    bool valid = true;
    LOG_I("Fw file: %s\n", path);
    // Only recorded here: the checks below still run and log, and refused() keeps this kind. A
    // missing file thus stays Unreadable even when its size is found wrong too.
    if (const int error = UnreadableError(path)) {
        found.kind = FirmwareFileFault::Unreadable;
        found.error = error;
    }
    std::uint32_t size = FileSizeOf(path);
    if (size != FirmwareImageSize) {
        LOG_W("Wrong filesize: %u\n", size);
        valid = false;
        found.size = size;
        refused(FirmwareFileFault::WrongSize);
    }
    LOG_I("Reading file %s\n", path);
    // The buffer has the size found, whatever it is; only a valid size is read.
    std::vector<std::uint8_t> buffer;
    try {
        // A wrong size allocates at most 28672 bytes, so a huge file cannot claim its own size in
        // memory.
        buffer.resize(valid ? size : std::min<std::uint32_t>(size, FirmwareImageSize));
    } catch (const std::bad_alloc&) {
        LOG_C("Malloc failed\n");
        found.error = ENOMEM;
        refused(FirmwareFileFault::Unreadable);
        return false;
    }
    if (valid && ReadWholeFile(path, buffer.data(), size) == 0) {
        LOG_W("Error reading file\n");
        valid = false;
        // An Unreadable fault needs an error number for its text, so EIO stands in when errno has
        // none.
        found.error = errno != 0 ? errno : EIO;
        refused(FirmwareFileFault::Unreadable);
    }
    if (valid) {
        // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would
        // not fit a signed int. The bytes 78 56 34 12 give 0x12345678.
        std::uint32_t stored =
            static_cast<std::uint32_t>(buffer[size - 4]) | static_cast<std::uint32_t>(buffer[size - 3]) << 8 |
            static_cast<std::uint32_t>(buffer[size - 2]) << 16 | static_cast<std::uint32_t>(buffer[size - 1]) << 24;
        // Covers the first 28668 bytes, all but the stored CRC itself.
        std::uint32_t computed = Crc32(0, buffer.data(), size - 4);
        if (stored != computed) {
            LOG_W("CRC error\n");
            LOG_W("\tImage contained  : %08lX\n", static_cast<unsigned long>(stored));
            LOG_W("\tCalculated is    : %08lX\n", static_cast<unsigned long>(computed));
            valid = false;
            refused(FirmwareFileFault::CrcMismatch);
        }
    }
    if (valid) {
        // A matching CRC shows only that the file is intact; the GUID shows which product it is
        // for. It may stand anywhere in the file and is compared without its terminator.
        const char* guidEnd = ProductGuid + std::strlen(ProductGuid);
        if (std::search(buffer.begin(), buffer.end(), ProductGuid, guidEnd) == buffer.end()) {
            LOG_W("GUID not found in file\n");
            valid = false;
            refused(FirmwareFileFault::NoProductGuid);
        }
    }
    if (!valid) return false;
    LOG_I("File ok\n");
    // Handed over only after every check, so a refused file leaves `image` empty.
    image = std::move(buffer);
    return true;
}

std::string FirmwareFaultReason(const FirmwareFileFault& fault, int language)
{
    // Any language other than 0 gets English.
    const bool danish = language == 0;
    switch (fault.kind) {
    case FirmwareFileFault::None:
        return {};
    case FirmwareFileFault::Unreadable:
        return ErrorText(fault.error);
    case FirmwareFileFault::WrongSize:
        // The escapes are Latin-1 letters. Each ends because the r after it is no hex digit; a
        // letter from a to f there would be read as part of the escape.
        return (danish ? "forkert st\xF8rrelse: " : "wrong size: ") + std::to_string(fault.size) +
               (danish ? " bytes, skal v\xE6re " : " bytes, ") + std::to_string(FirmwareImageSize) +
               (danish ? "" : " expected");
    case FirmwareFileFault::CrcMismatch:
        return danish ? "CRC-32 passer ikke" : "its CRC-32 does not match";
    case FirmwareFileFault::NoProductGuid:
        return danish ? "ikke firmware til HXR820B (produktets GUID mangler)"
                      : "not firmware for the HXR820B (the product's GUID is missing)";
    }
    // Reached only by a kind outside the enum.
    return {};
}
