// Why a sensor is not found, or is found but cannot be used: everything the
// system tells about its hidraw nodes without opening any of them. For each
// node its identity (sysfs), whether it matches the sensor's or the
// bootloader's filter, whether this user may open it and whether it has
// the rule's group and mode, which processes hold it (their open files in
// /proc, their flock locks in /proc/locks), and the report layout its report
// descriptor declares; and whether the udev rule is installed in a folder
// udev reads and this user is in the group it gives access to.
//
// hidraw locks are advisory: a program that does not take the lock (a
// browser's WebHID, a hidapi tool) opens a held node all the same and reads
// the replies meant for this tool. The open files show those too.
//
// Qt-free and with every root a parameter, so tests run it on fixture trees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "usb/ReportDescriptor.h"

// Where the system keeps what is looked at.
struct DoctorRoots {
    std::string sysfs = "/sys";
    std::string dev = "/dev";
    std::string proc = "/proc";
    // The folders udev reads rules from (udev(7)), in udev's order: a file in
    // one takes the place of a file of the same name in any later one.
    // /lib/udev/rules.d counts only where it is not /usr/lib's.
    std::vector<std::string> ruleFolders = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
                                            "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
    std::string group = "plugdev"; // the group the rule gives access to
    unsigned mode = 0660;          // the node's mode the rule sets
};

// Every root of DoctorRoots with `prefix` in front (empty: the system's).
DoctorRoots DoctorRootsUnder(const std::string& prefix);

constexpr char UdevRuleName[] = "70-hxr820b.rules";

enum class NodeKind { Other, Sensor, Bootloader };
enum class NodeAccess { Granted, Denied, Missing };

// A process that has a node open, or holds its flock lock.
struct NodeHolder {
    int pid = 0;
    std::string comm; // its name; empty when /proc does not tell
    bool open = false;
    bool locked = false;
};

struct DoctorNode {
    std::string name;      // hidrawN
    std::string path;      // <dev>/hidrawN
    bool idsKnown = false; // the uevent's HID_ID could be read
    std::uint32_t bus = 0; // BUS_USB 3, BUS_BLUETOOTH 5, ...
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    // From the USB device's files, else (no USB parent) the uevent's
    // HID_NAME and HID_UNIQ; control characters shown as '?'. Empty: none.
    std::string manufacturer;
    std::string product;
    std::string serial;
    int interfaceNumber = -1; // the USB interface's bInterfaceNumber; -1: none
    NodeKind kind = NodeKind::Other;
    NodeAccess access = NodeAccess::Missing;
    // The node has the rule's group and mode: udev has applied the rule, and
    // a reload would change nothing.
    bool ruleApplied = false;
    std::vector<NodeHolder> holders; // by pid
    ReportLayout reports;

    bool Matches() const { return kind != NodeKind::Other; }
    bool Locked() const;
    // A sensor or bootloader this user may open, that no other process has
    // locked, and whose reports are as the tool expects or unknown.
    bool Usable() const;
};

enum class GroupState {
    Member,
    NotInSession, // listed in the group, but this login session is not in it yet
    NotMember,
    NoGroup, // no such group on this system
};

struct DoctorReport {
    bool listed = false; // <sysfs>/class/hidraw could be read
    std::vector<DoctorNode> nodes;
    // The rule folders looked in: the roots' less any that is an earlier
    // one under another name (a /lib that links to /usr/lib).
    std::vector<std::string> ruleFolders;
    std::string rulePath; // the rule file that takes effect; empty: not installed
    GroupState group = GroupState::NoGroup;
    std::string groupName;
    std::string userName; // this user's login name, for the advice
    // Processes whose open files could not be looked into (other users'
    // while not root): a holder among them goes unseen.
    int unreadableProcesses = 0;

    bool Found() const;
};

DoctorReport InspectHidDevices(const DoctorRoots& roots);

// What the user can do about the problems found, in the order to do it.
enum class AdviceKind {
    PlugIn, // no sensor or bootloader at all
    InstallRule,
    ReloadUdev, // ... and replug
    UseSeat,    // the rule is applied: a session at the machine has access through uaccess
    JoinGroup,
    LogInAgain,
    CreateGroup,
    CloseProgram,  // `node`, `holder`
    LayoutDiffers, // `node`
};
struct DoctorAdvice {
    AdviceKind kind;
    std::size_t node = 0;   // index into DoctorReport::nodes
    std::size_t holder = 0; // index into that node's holders
    bool operator==(const DoctorAdvice&) const = default;
};
std::vector<DoctorAdvice> AdviceFor(const DoctorReport& report);
