// hxr820b-mkimage: makes a firmware image file that the update accepts, from
// a made-up payload, for tests, demos and the simulator. Never real firmware.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/FirmwareImage.h"

namespace {

constexpr char kName[] = "hxr820b-mkimage";
constexpr char kDefaultVersion[] = "2.05 01.12.2026";

int Usage()
{
    std::fprintf(stderr,
                 "usage: %s [--version TEXT] PAYLOAD OUT\n"
                 "  PAYLOAD  file whose bytes start the image, or - for a built-in made-up payload\n"
                 "  OUT      the image file to write (%zu bytes)\n"
                 "  TEXT     version text, at most %zu characters (default \"%s\")\n",
                 kName, FirmwareImageSize, FirmwareVersionMax, kDefaultVersion);
    return 1;
}

__attribute__((format(printf, 1, 2))) int Fail(const char* format, ...)
{
    std::fprintf(stderr, "%s: ", kName);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    return 1;
}

// Reads at most `limit` + 1 bytes, so that a huge or endless input costs
// nothing and still shows up as too large. False with errno on failure.
bool ReadPayload(const char* path, std::size_t limit, std::vector<std::uint8_t>& out)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    out.resize(limit + 1);
    std::size_t got = std::fread(out.data(), 1, out.size(), file);
    bool failed = std::ferror(file) != 0;
    int error = errno;
    std::fclose(file);
    if (failed) {
        errno = error ? error : EIO;
        return false;
    }
    out.resize(got);
    return true;
}

bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes a temporary file beside `path` and renames it over `path`, so that
// `path` is either untouched or whole. False with errno on failure.
bool WriteWhole(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    if (ok) error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    std::string version = kDefaultVersion;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--version") {
            if (i + 1 >= argc) return Usage();
            version = argv[++i];
        } else if (arg.rfind("--version=", 0) == 0) {
            version = arg.substr(sizeof "--version=" - 1);
        } else if (arg == "--") {
            operands.insert(operands.end(), argv + i + 1, argv + argc);
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage();
        } else {
            operands.push_back(arg);
        }
    }
    if (operands.size() != 2) return Usage();
    const std::string& payloadPath = operands[0];
    const std::string& outPath = operands[1];

    if (version.size() > FirmwareVersionMax)
        return Fail("version text \"%s\" is longer than %zu characters", version.c_str(), FirmwareVersionMax);
    std::size_t room = FirmwarePayloadRoom(version);

    std::vector<std::uint8_t> payload;
    if (payloadPath == "-") {
        payload = MadeUpFirmwarePayload();
    } else if (!ReadPayload(payloadPath.c_str(), room, payload)) {
        return Fail("cannot read %s: %s", payloadPath.c_str(), std::strerror(errno));
    }
    if (payload.size() > room)
        return Fail("payload %s is too large: at most %zu bytes fit with this version text", payloadPath.c_str(),
                    room);

    std::vector<std::uint8_t> image = MakeFirmwareImage(payload, version);
    if (!WriteWhole(outPath, image)) return Fail("cannot write %s: %s", outPath.c_str(), std::strerror(errno));
    std::printf("%s: wrote %s (%zu bytes, version \"%s\")\n", kName, outPath.c_str(), image.size(), version.c_str());
    return 0;
}
