// sysfs as the hidraw backend reads it (usb/HidrawSysfs.h): attribute files
// of at most a page, and the KEY=VALUE lines of a uevent.
#include "usb/HidrawSysfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// sysfs hands out at most one page per attribute; a fixture file that is
// larger is read no further.
constexpr std::size_t AttributeLimit = 4096;

// Takes one to eight hex digits of either case, without sign or prefix, so the result cannot
// overflow 32 bits. After a bad character `value` holds what was read up to there: use it only
// when this returns true.
bool ParseHex(const std::string& text, std::uint32_t& value)
{
    if (text.empty() || text.size() > 8) return false;
    value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // "1A2b" goes 1, 26, 418, 6699.
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
}

} // namespace

namespace hidraw {

bool ReadAttribute(const std::string& path, std::string& text)
{
    // O_NONBLOCK keeps the open from waiting for a writer should the path name a FIFO.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    std::string content;
    char chunk[512];
    bool ok = true;
    while (content.size() < AttributeLimit) {
        // A read may return less than asked, so the loop goes on until 0 (end of file) or the
        // limit; the min keeps the last chunk from passing it.
        ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, AttributeLimit - content.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        content.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // `text` stays as it was on failure, even when earlier chunks did arrive.
    if (!ok) return false;
    if (!content.empty() && content.back() == '\n') content.pop_back();
    text = std::move(content);
    return true;
}

bool UeventValue(const std::string& uevent, const std::string& key, std::string& value)
{
    std::size_t start = 0;
    while (start < uevent.size()) {
        std::size_t end = uevent.find('\n', start);
        if (end == std::string::npos) end = uevent.size();
        // The length test comes first: it leaves at least one character of the line after the key,
        // so the look for '=' stays inside the line. A longer key that merely starts with `key`
        // fails on that '='.
        if (end - start > key.size() && uevent.compare(start, key.size(), key) == 0 &&
            uevent[start + key.size()] == '=') {
            std::size_t from = start + key.size() + 1;
            value = uevent.substr(from, end - from);
            return true;
        }
        // After a last line without a newline this is size + 1, which ends the loop as well.
        start = end + 1;
    }
    return false;
}

// The kernel prints 32-bit fields, but USB IDs are 16 bits: anything wider is
// not an ID.
bool IdsFromUevent(const std::string& uevent, std::uint16_t& vendorId, std::uint16_t& productId)
{
    std::string id;
    if (!UeventValue(uevent, "HID_ID", id)) return false;
    std::size_t first = id.find(':');
    // A missing first colon carries over as npos, so one test below covers both.
    std::size_t second = first == std::string::npos ? first : id.find(':', first + 1);
    if (second == std::string::npos) return false;
    std::uint32_t bus, vendor, product;
    // "0003:00001A2B:00000042" has its colons at 4 and 13, so the vendor is the 8 characters from
    // 5 and the product all from 14. A third colon would fall into the product and be refused. The
    // bus is parsed only to check its form.
    if (!ParseHex(id.substr(0, first), bus) || !ParseHex(id.substr(first + 1, second - first - 1), vendor) ||
        !ParseHex(id.substr(second + 1), product))
        return false;
    if (vendor > 0xFFFF || product > 0xFFFF) return false;
    vendorId = static_cast<std::uint16_t>(vendor);
    productId = static_cast<std::uint16_t>(product);
    return true;
}

std::string Resolved(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string HidrawNumber(const char* name)
{
    // sizeof counts the closing NUL, hence the - 1 below. "hidraw12" gives "12"; "hidraw" and
    // "hidraw1a" give an empty string.
    static const char prefix[] = "hidraw";
    if (std::strncmp(name, prefix, sizeof prefix - 1) != 0) return {};
    std::string digits = name + sizeof prefix - 1;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    return digits;
}

} // namespace hidraw
