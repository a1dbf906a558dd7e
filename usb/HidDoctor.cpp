/*
 * Gathers what could keep a HID sensor from being opened, and turns it into a list of advice.
 * InspectHidDevices lists the hidraw nodes, fills each from sysfs and an access check, and then
 * scans proc for the processes that hold them. The udev rule and the user's group are looked up
 * last, because a node can be judged against the rule only once the group's ID is known. The
 * result is a DoctorReport, which AdviceFor reads without touching the system again. Most lookups
 * that fail leave their field empty or at its default, so one unreadable file does not end the
 * inspection.
 */
#include "usb/HidDoctor.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "usb/HidrawBackend.h"
#include "usb/USBinterface.h"

namespace {

constexpr std::size_t AttributeLimit = 4096; // sysfs gives one page at most
// Bounds the text read from the lock table, whose length depends on what the whole system has
// locked.
constexpr std::size_t LocksLimit = 1 << 20;
constexpr std::size_t NodeLimit = 1024;

// Up to `limit` bytes of a file. Non-blocking, so that a FIFO where an
// attribute should be cannot stall the check.
bool ReadText(const std::string& path, std::size_t limit, std::string& text)
{
    // With O_NONBLOCK, a FIFO without a writer opens at once and reads as end of file, where a
    // blocking open would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    text.clear();
    char chunk[4096];
    bool ok = true;
    while (text.size() < limit) {
        // The request shrinks near the end so that the text never exceeds `limit`: with 4097
        // allowed and 4096 read, the next call asks for 1 byte.
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, limit - text.size()));
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN means nothing is there to read now. That counts as a successful, possibly empty,
        // read; another error makes the result false, though bytes read before it stay in `text`.
        if (n < 0) ok = errno == EAGAIN;
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

// A one-line attribute as it can be shown: without its newline, control
// characters as '?'.
std::string Shown(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
    // negative there, pass the `< 0x20` test and turn into '?'.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

bool Exists(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

// Yields the path with its links followed, or an empty string when it cannot be resolved. Callers
// test for the empty string.
std::string Resolved(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Accepts the text only if the number uses up all of it: "12" passes, "12 " and "12x" do not.
// from_chars skips no leading blanks and takes no "0x", and a value too large for Number is an
// error too. Attributes therefore have to lose their newline before they come here.
template <typename Number>
bool ParseNumber(std::string_view text, Number& value, int base)
{
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

// The value of KEY=VALUE in a uevent.
bool UeventValue(std::string_view uevent, std::string_view key, std::string& value)
{
    while (!uevent.empty()) {
        // find gives npos when the last line has no newline; npos is the largest size, so min
        // turns it into the end of the text.
        const std::size_t end = std::min(uevent.find('\n'), uevent.size());
        const std::string_view line = uevent.substr(0, end);
        // The size test keeps the index of '=' within the line, and the '=' test keeps a longer
        // key with the same beginning from matching. A line "KEY=" matches with an empty value.
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
            value = std::string(line.substr(key.size() + 1));
            return true;
        }
        // Steps over the newline as well; the min covers a last line without one, where end + 1
        // would lie past the text.
        uevent.remove_prefix(std::min(end + 1, uevent.size()));
    }
    return false;
}

// HID_ID=bbbb:vvvvvvvv:pppppppp, in hex. USB IDs are 16 bits: a wider
// field is no ID.
bool ParseHidId(const std::string& id, DoctorNode& node)
{
    // For "0003:00001234:0000ABCD" the colons are at 4 and 13, so the vendor field is the 8
    // characters from 5, and the result is bus 3, vendor 0x1234, product 0xABCD.
    const std::size_t first = id.find(':');
    const std::size_t second = first == std::string::npos ? first : id.find(':', first + 1);
    if (second == std::string::npos) return false;
    const std::string_view text = id;
    std::uint32_t bus, vendor, product;
    if (!ParseNumber(text.substr(0, first), bus, 16) ||
        !ParseNumber(text.substr(first + 1, second - first - 1), vendor, 16) ||
        !ParseNumber(text.substr(second + 1), product, 16) || vendor > 0xFFFF || product > 0xFFFF)
        return false;
    // The node is written only after all three fields have passed, so a malformed ID leaves no
    // half-filled identity.
    node.bus = bus;
    node.vendorId = static_cast<std::uint16_t>(vendor);
    node.productId = static_cast<std::uint16_t>(product);
    return true;
}

// An ID whose match bit is clear in the filter is not compared. A node with unknown IDs is refused
// even by a filter that compares neither.
bool Accepts(const DeviceFilter& filter, const DoctorNode& node)
{
    return node.idsKnown && (!(filter.matchBits & MatchVid) || filter.vendorId == node.vendorId) &&
           (!(filter.matchBits & MatchPid) || filter.productId == node.productId);
}

// Identity, interface and report layout from the node's sysfs folders.
void ReadSysfs(const DoctorRoots& roots, const std::string& sysfsTop, DoctorNode& node)
{
    const std::string link = roots.sysfs + "/class/hidraw/" + node.name + "/device";
    // The climb below cuts folder names off the end of the path, which leads to the real parent
    // only once the links are resolved. Through the class link it would climb the class folders
    // instead.
    std::string device = Resolved(link);
    if (device.empty()) device = link;

    std::string uevent;
    std::string name, uniq;
    if (ReadText(device + "/uevent", AttributeLimit, uevent)) {
        std::string id;
        node.idsKnown = UeventValue(uevent, "HID_ID", id) && ParseHidId(id, node);
        UeventValue(uevent, "HID_NAME", name);
        UeventValue(uevent, "HID_UNIQ", uniq);
    }

    // Up from the HID device, within sysfs: the USB interface, then the USB
    // device that holds the strings.
    std::string usb;
    // An empty `sysfsTop` means the root could not be resolved. The climb is then skipped, since
    // nothing would mark where to stop.
    for (std::string dir = device; !sysfsTop.empty();) {
        const std::size_t slash = dir.find_last_of('/');
        if (slash == std::string::npos) break;
        dir.resize(slash);
        // The '/' test keeps a sibling with the same beginning out: with "/sys" as the top,
        // "/sys/devices" is inside but "/system/devices" is not. The top itself ends the climb as
        // well.
        if (dir.size() <= sysfsTop.size() || dir.compare(0, sysfsTop.size(), sysfsTop) != 0 ||
            dir[sysfsTop.size()] != '/')
            break;
        if (Exists(dir + "/idVendor")) {
            usb = dir;
            break;
        }
        std::string number;
        // Once a number is set, later folders are not read for it, so the one nearest to the HID
        // device wins.
        if (node.interfaceNumber < 0 && ReadText(dir + "/bInterfaceNumber", AttributeLimit, number)) {
            unsigned value;
            if (ParseNumber(Shown(number), value, 16) && value <= 0xFF) node.interfaceNumber = static_cast<int>(value);
        }
    }
    if (!usb.empty()) {
        for (auto [file, into] : {std::pair{"/manufacturer", &node.manufacturer}, std::pair{"/product", &node.product},
                                  std::pair{"/serial", &node.serial}})
            if (ReadText(usb + file, AttributeLimit, *into)) *into = Shown(*into);
    } else {
        // With no USB device above, as for a HID device on another bus, the name and serial number
        // come from the uevent. The manufacturer is left as it was.
        node.product = Shown(name);
        node.serial = Shown(uniq);
    }

    std::string descriptor;
    // One byte more than the limit is asked for, so that an oversized descriptor reaches the
    // parser with a size above the limit and does not look like one that just fits.
    if (ReadText(device + "/report_descriptor", ReportDescriptorLimit + 1, descriptor))
        node.reports =
            ParseReportDescriptor(reinterpret_cast<const std::uint8_t*>(descriptor.data()), descriptor.size());
}

// Asks the system about read and write permission without opening the node. Of the failures only
// ENOENT counts as missing; the rest are reported as denied.
NodeAccess AccessOf(const std::string& path)
{
    if (::access(path.c_str(), R_OK | W_OK) == 0) return NodeAccess::Granted;
    return errno == ENOENT ? NodeAccess::Missing : NodeAccess::Denied;
}

// Picks the process folders out of proc, and the descriptor links out of a process's fd folder;
// "self", "." and an empty name fail.
bool AllDigits(const char* name)
{
    return *name && std::all_of(name, name + std::strlen(name), [](char c) { return c >= '0' && c <= '9'; });
}

// Finds the entry for `pid` or inserts it in order, so that the open-file scan and the lock scan
// share one entry per process. With holders 12 and 40, pid 30 goes in between. The list must stay
// sorted for the binary search, and an insertion can invalidate references returned earlier, so
// use the result at once.
NodeHolder& HolderOf(DoctorNode& node, int pid)
{
    auto at = std::lower_bound(node.holders.begin(), node.holders.end(), pid,
                               [](const NodeHolder& holder, int wanted) { return holder.pid < wanted; });
    if (at == node.holders.end() || at->pid != pid) at = node.holders.insert(at, NodeHolder{pid, {}, false, false});
    return *at;
}

// Every process's open files: links in <proc>/PID/fd that name a node. The
// links are read, never followed, so a file on a hung mount cannot stall
// the scan.
void FindOpenFiles(const DoctorRoots& roots, DoctorReport& report)
{
    // Indexed by the listed path and by its resolved form, because the links in proc show the path
    // as the kernel knows it, which differs if the node is reached through a link.
    std::map<std::string, std::size_t> byPath;
    for (std::size_t i = 0; i < report.nodes.size(); ++i) {
        byPath.emplace(report.nodes[i].path, i);
        if (std::string real = Resolved(report.nodes[i].path); !real.empty()) byPath.emplace(real, i);
    }
    if (byPath.empty()) return;
    std::unique_ptr<DIR, int (*)(DIR*)> processes(::opendir(roots.proc.c_str()), ::closedir);
    if (!processes) return;
    while (dirent* process = ::readdir(processes.get())) {
        if (!AllDigits(process->d_name)) continue;
        const std::string fdDir = roots.proc + "/" + process->d_name + "/fd";
        std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(fdDir.c_str()), ::closedir);
        // errno still holds opendir's reason here; a call put in between could overwrite it and
        // spoil the count of processes that could not be looked into.
        if (!fds) {
            // Gone meanwhile, or a kernel thread: nothing held.
            if (errno == EACCES || errno == EPERM) ++report.unreadableProcesses;
            continue;
        }
        int pid = 0;
        if (!ParseNumber(process->d_name, pid, 10)) continue;
        while (dirent* fd = ::readdir(fds.get())) {
            if (!AllDigits(fd->d_name)) continue;
            char target[PATH_MAX];
            // readlink adds no terminating zero, so the string is built from the returned length.
            const ssize_t length = ::readlink((fdDir + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (length <= 0) continue;
            auto node = byPath.find(std::string(target, static_cast<std::size_t>(length)));
            if (node != byPath.end()) HolderOf(report.nodes[node->second], pid).open = true;
        }
    }
}

// flock locks on the nodes, from <proc>/locks:
//   1: FLOCK  ADVISORY  WRITE 1234 00:05:567 0 EOF
// The major:minor (hex) is the file system's device, not the node's own
// device number; the inode is decimal. Waiters ("1: -> FLOCK ...") hold
// nothing yet.
void FindLocks(const DoctorRoots& roots, DoctorReport& report)
{
    struct Identity {
        unsigned major, minor;
        unsigned long long inode;
    };
    std::vector<std::pair<Identity, std::size_t>> identities;
    for (std::size_t i = 0; i < report.nodes.size(); ++i) {
        struct stat status;
        if (::stat(report.nodes[i].path.c_str(), &status) == 0)
            identities.push_back({{::major(status.st_dev), ::minor(status.st_dev), status.st_ino}, i});
    }
    std::string locks;
    if (identities.empty() || !ReadText(roots.proc + "/locks", LocksLimit, locks)) return;
    std::string_view rest = locks;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        std::vector<std::string_view> fields;
        // Six fields are enough. In the example above, field 1 is "FLOCK", field 4 the pid 1234
        // and field 5 the file "00:05:567". A waiter has "->" as field 1 and is dropped by the
        // test below.
        while (fields.size() < 6) {
            const std::size_t start = line.find_first_not_of(" \t");
            if (start == std::string_view::npos) break;
            line.remove_prefix(start);
            const std::size_t stop = std::min(line.find_first_of(" \t"), line.size());
            fields.push_back(line.substr(0, stop));
            line.remove_prefix(stop);
        }
        if (fields.size() < 6 || fields[1] != "FLOCK") continue;
        const std::string_view file = fields[5];
        const std::size_t first = file.find(':');
        const std::size_t second = first == std::string_view::npos ? first : file.find(':', first + 1);
        Identity identity;
        int pid;
        // For "00:05:567" the colons are at 2 and 5, giving major 0, minor 5 and inode 567. A pid
        // of zero or less names no process that could be shown as the holder.
        if (second == std::string_view::npos || !ParseNumber(fields[4], pid, 10) || pid <= 0 ||
            !ParseNumber(file.substr(0, first), identity.major, 16) ||
            !ParseNumber(file.substr(first + 1, second - first - 1), identity.minor, 16) ||
            !ParseNumber(file.substr(second + 1), identity.inode, 10))
            continue;
        // A process whose fd folder could not be opened can still turn up here. Its entry is then
        // locked but not marked open.
        for (const auto& [node, index] : identities)
            if (node.major == identity.major && node.minor == identity.minor && node.inode == identity.inode)
                HolderOf(report.nodes[index], pid).locked = true;
    }
}

// A folder reached twice (/lib/udev/rules.d where /lib links to usr/lib) is
// one folder to udev: it is looked in, and named, once. The links on the way
// count even where the folder itself is not there.
std::vector<std::string> DistinctFolders(const std::vector<std::string>& folders)
{
    std::vector<std::string> kept;
    std::vector<std::filesystem::path> resolved;
    for (const std::string& folder : folders) {
        std::error_code error;
        std::filesystem::path real = std::filesystem::weakly_canonical(folder, error);
        // A folder that cannot be resolved is kept without comparison. The order and the first
        // spelling of each folder are preserved, which matters because FindRule lets the earlier
        // folder win.
        if (!error && std::find(resolved.begin(), resolved.end(), real) != resolved.end()) continue;
        kept.push_back(folder);
        if (!error) resolved.push_back(std::move(real));
    }
    return kept;
}

// The first rule file found counts: udev takes one of a name, and an empty
// one (or a link to /dev/null) in an earlier folder switches the others off.
std::string FindRule(const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders) {
        const std::string path = folder + "/" + UdevRuleName;
        struct stat status;
        // stat follows links, so a link to /dev/null shows up as a character device and fails the
        // regular-file test below. Only a path that stat cannot reach passes the search on to the
        // next folder.
        if (::stat(path.c_str(), &status) != 0) continue;
        return S_ISREG(status.st_mode) && status.st_size > 0 ? path : std::string();
    }
    return {};
}

// `gid`: the group's, when there is such a group.
GroupState CheckGroup(const std::string& name, std::string& user, std::optional<gid_t>& gid)
{
    std::vector<char> buffer(1 << 14);
    passwd account;
    passwd* me = nullptr;
    // ERANGE means the buffer is too small for the entry. It doubles from 16 KiB up to 1 MiB,
    // after which the account counts as not found and the user is shown by number.
    while (::getpwuid_r(::geteuid(), &account, buffer.data(), buffer.size(), &me) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    user = me ? me->pw_name : std::to_string(::geteuid());
    // The primary group as the account database has it now, which can differ from the one this
    // process runs with; the last step compares the two views.
    const gid_t primary = me ? me->pw_gid : ::getegid();

    std::vector<char> groupBuffer(1 << 14);
    group entry;
    group* found = nullptr;
    while (::getgrnam_r(name.c_str(), &entry, groupBuffer.data(), groupBuffer.size(), &found) == ERANGE &&
           groupBuffer.size() < (1u << 24))
        groupBuffer.resize(groupBuffer.size() * 2);
    if (!found) return GroupState::NoGroup;

    const gid_t wanted = found->gr_gid;
    gid = wanted;
    // The first call only asks for the count, the second fetches the groups. A failure of either
    // gives -1, which is treated as no supplementary groups.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    // getegid is asked separately because getgroups need not include the effective group.
    if (::getegid() == wanted || std::find(groups.begin(), groups.end(), wanted) != groups.end())
        return GroupState::Member;
    // In the group database, but the session's groups were fixed at login.
    bool listed = primary == wanted;
    // The member list normally leaves out users who have the group as their primary one, hence the
    // start value above. `found` points into `groupBuffer`, which must not be resized before this
    // loop is done.
    for (char** member = found->gr_mem; member && *member && !listed; ++member) listed = user == *member;
    return listed ? GroupState::NotInSession : GroupState::NotMember;
}

} // namespace

// Puts `prefix` in front of each path as plain text, with no separator added: "/tmp/x" turns
// "/sys" into "/tmp/x/sys". The group name and mode are not changed.
DoctorRoots DoctorRootsUnder(const std::string& prefix)
{
    DoctorRoots roots;
    for (std::string* root : {&roots.sysfs, &roots.dev, &roots.proc}) *root = prefix + *root;
    for (std::string& folder : roots.ruleFolders) folder = prefix + folder;
    return roots;
}

bool DoctorNode::Locked() const
{
    return std::any_of(holders.begin(), holders.end(), [](const NodeHolder& holder) { return holder.locked; });
}

// A descriptor that could not be read does not count against the node; only one that was read and
// differs does. A program that has the node open without a lock does not make it unusable either.
bool DoctorNode::Usable() const
{
    return Matches() && access == NodeAccess::Granted && !Locked() && (!reports.Readable() || reports.AsExpected());
}

bool DoctorReport::Found() const
{
    return std::any_of(nodes.begin(), nodes.end(), [](const DoctorNode& node) { return node.Usable(); });
}

DoctorReport InspectHidDevices(const DoctorRoots& roots)
{
    DoctorReport report;
    std::vector<HidInterface> interfaces;
    HidrawBackend listing(roots.sysfs, roots.dev);
    report.listed = listing.ListInterfaces(interfaces, NodeLimit);
    const std::string sysfsTop = Resolved(roots.sysfs);
    for (const HidInterface& interface : interfaces) {
        DoctorNode node;
        node.path = interface.path;
        // Without a slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole path is
        // the name.
        node.name = interface.path.substr(interface.path.find_last_of('/') + 1);
        ReadSysfs(roots, sysfsTop, node);
        node.kind = Accepts(SensorFilter(), node)       ? NodeKind::Sensor
                    : Accepts(BootloaderFilter(), node) ? NodeKind::Bootloader
                                                        : NodeKind::Other;
        node.access = AccessOf(node.path);
        report.nodes.push_back(std::move(node));
    }
    // Both scans refer to nodes by their index, so the list must be complete and keep its order
    // from here on. Process names follow, once the scans have found all the holders.
    FindOpenFiles(roots, report);
    FindLocks(roots, report);
    for (DoctorNode& node : report.nodes) {
        for (NodeHolder& holder : node.holders) {
            std::string comm;
            if (ReadText(roots.proc + "/" + std::to_string(holder.pid) + "/comm", AttributeLimit, comm))
                holder.comm = Shown(comm);
        }
    }
    report.ruleFolders = DistinctFolders(roots.ruleFolders);
    report.rulePath = FindRule(report.ruleFolders);
    report.groupName = roots.group;
    std::optional<gid_t> gid;
    report.group = CheckGroup(roots.group, report.userName, gid);
    for (DoctorNode& node : report.nodes) {
        struct stat status;
        // Compares all the permission bits, including set-ID and sticky, so a node with wider
        // permissions than the rule's does not count either. Without the group `gid` is empty and
        // no node counts as having the rule applied.
        node.ruleApplied = gid && ::stat(node.path.c_str(), &status) == 0 && status.st_gid == *gid &&
                           (status.st_mode & 07777) == roots.mode;
    }
    return report;
}

// The order of the pushes is the order of the advice. For one matching node that is denied though
// the rule is applied, with the rule file found and the group state NotInSession, the result is
// UseSeat, then LogInAgain. Advice on a node or holder carries indices into `report`, so it is
// valid only with that same report.
std::vector<DoctorAdvice> AdviceFor(const DoctorReport& report)
{
    std::vector<DoctorAdvice> advice;
    const auto& nodes = report.nodes;
    const bool anyMatch =
        std::any_of(nodes.begin(), nodes.end(), [](const DoctorNode& node) { return node.Matches(); });
    const bool denied = std::any_of(nodes.begin(), nodes.end(), [](const DoctorNode& node) {
        return node.Matches() && node.access == NodeAccess::Denied;
    });
    // A node made before the rule was there keeps the old permissions. One
    // that has the rule's group and mode has had the rule applied: a reload
    // changes nothing, access comes from the group or from uaccess.
    const bool stale = std::any_of(nodes.begin(), nodes.end(), [](const DoctorNode& node) {
        return node.Matches() && node.access != NodeAccess::Granted && !node.ruleApplied;
    });
    const bool applied = std::any_of(nodes.begin(), nodes.end(), [](const DoctorNode& node) {
        return node.Matches() && node.access == NodeAccess::Denied && node.ruleApplied;
    });
    const bool noRule = report.rulePath.empty();
    if (!anyMatch) advice.push_back({AdviceKind::PlugIn});
    if (noRule) advice.push_back({AdviceKind::InstallRule});
    if (noRule || stale) advice.push_back({AdviceKind::ReloadUdev});
    if (applied && !noRule) advice.push_back({AdviceKind::UseSeat});
    if (denied) {
        // A member who is still denied gets no group advice, since joining or logging in again
        // would change nothing.
        switch (report.group) {
        case GroupState::Member:
            break;
        case GroupState::NotInSession:
            advice.push_back({AdviceKind::LogInAgain});
            break;
        case GroupState::NotMember:
            advice.push_back({AdviceKind::JoinGroup});
            break;
        case GroupState::NoGroup:
            advice.push_back({AdviceKind::CreateGroup});
            break;
        }
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!nodes[i].Matches()) continue;
        // One entry for each holder, whether it has a lock or merely has the node open.
        for (std::size_t h = 0; h < nodes[i].holders.size(); ++h) advice.push_back({AdviceKind::CloseProgram, i, h});
    }
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].Matches() && nodes[i].reports.Readable() && !nodes[i].reports.AsExpected())
            advice.push_back({AdviceKind::LayoutDiffers, i});
    return advice;
}
