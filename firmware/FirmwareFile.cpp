// The main window runs this check before an update; it logs under its name.
#define HXR_LOG_FILE "HXR820BGuiDlg.cpp"
#include "firmware/FirmwareFile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "firmware/BootProtocol.h"
#include "support/Crc32.h"
#include "support/Fileutils.h"
#include "support/Log.h"
#include "support/Version.h"

bool CheckFirmwareFile(const char* path)
{
    std::vector<std::uint8_t> image;
    return LoadFirmwareFile(path, image);
}

bool LoadFirmwareFile(const char* path, std::vector<std::uint8_t>& image)
{
    image.clear();
    bool valid = true;
    LOG_I("Fw file: %s\n", path);
    std::uint32_t size = FileSizeOf(path);
    if (size != FirmwareImageSize) {
        LOG_W("Wrong filesize: %u\n", size);
        valid = false;
    }
    LOG_I("Reading file %s\n", path);
    // The buffer has the size found, whatever it is; only a valid size is read.
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(valid ? size : std::min<std::uint32_t>(size, FirmwareImageSize));
    } catch (const std::bad_alloc&) {
        LOG_C("Malloc failed\n");
        return false;
    }
    if (valid && ReadWholeFile(path, buffer.data(), size) == 0) {
        LOG_W("Error reading file\n");
        valid = false;
    }
    if (valid) {
        std::uint32_t stored =
            static_cast<std::uint32_t>(buffer[size - 4]) | static_cast<std::uint32_t>(buffer[size - 3]) << 8 |
            static_cast<std::uint32_t>(buffer[size - 2]) << 16 | static_cast<std::uint32_t>(buffer[size - 1]) << 24;
        std::uint32_t computed = Crc32(0, buffer.data(), size - 4);
        if (stored != computed) {
            LOG_W("CRC error\n");
            LOG_W("\tImage contained  : %08lX\n", static_cast<unsigned long>(stored));
            LOG_W("\tCalculated is    : %08lX\n", static_cast<unsigned long>(computed));
            valid = false;
        }
    }
    if (valid) {
        const char* guidEnd = ProductGuid + std::strlen(ProductGuid);
        if (std::search(buffer.begin(), buffer.end(), ProductGuid, guidEnd) == buffer.end()) {
            LOG_W("GUID not found in file\n");
            valid = false;
        }
    }
    if (!valid) return false;
    LOG_I("File ok\n");
    image = std::move(buffer);
    return true;
}
