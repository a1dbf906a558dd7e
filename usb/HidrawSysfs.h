// What the hidraw backend reads of sysfs: attribute files, the KEY=VALUE
// lines of a uevent, the IDs in its HID_ID, and hidrawN entry names. Both the
// listing of interfaces and an open handle's identity read them, so they are
// kept apart from either.
#pragma once

#include <cstdint>
#include <string>

namespace hidraw {

// The text of an attribute file without its final newline; false when it
// cannot be read.
[[nodiscard]] bool ReadAttribute(const std::string& path, std::string& text);

// The value of `key` in a uevent text (KEY=VALUE lines).
[[nodiscard]] bool UeventValue(const std::string& uevent, const std::string& key, std::string& value);

// HID_ID=bbbb:vvvvvvvv:pppppppp (bus, vendor, product in hex).
[[nodiscard]] bool IdsFromUevent(const std::string& uevent, std::uint16_t& vendorId, std::uint16_t& productId);

// `path` with every link resolved, or empty when it cannot be.
std::string Resolved(const std::string& path);

// The N of "hidrawN" as its digits, or empty for any other name.
std::string HidrawNumber(const char* name);

} // namespace hidraw
