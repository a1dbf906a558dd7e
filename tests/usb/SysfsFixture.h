// A fake sysfs and /dev for the hidraw backend, laid out as the kernel does:
// class/hidraw/hidrawN is a link into the HID device's folder, whose
// hidraw/hidrawN/device links back up to the HID device. The dev files are
// regular files, which open() and flock() take like device nodes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/TempDir.h"

struct UsbStrings {
    std::optional<std::string> manufacturer = "Brimvale\n";
    std::optional<std::string> product = "HXR820B\n";
    std::optional<std::string> serial = "A0001\n";
};

class SysfsFixture {
public:
    SysfsFixture()
    {
        std::filesystem::create_directories(Sysfs() + "/class/hidraw");
        std::filesystem::create_directories(Dev());
    }

    // The folder that holds sys/, dev/ and, once a process is added, proc/.
    std::string Root() const { return temp_.Path(); }
    std::string Sysfs() const { return temp_.Path() + "/sys"; }
    std::string Dev() const { return temp_.Path() + "/dev"; }
    std::string DevPath(int n) const { return Dev() + "/hidraw" + std::to_string(n); }
    // The hidraw entry's device link, as a caller of AdoptDescriptor names it.
    std::string DeviceLink(int n) const { return Sysfs() + "/class/hidraw/hidraw" + std::to_string(n) + "/device"; }

    // hidrawN of a USB device 1-N with the given IDs and string files
    // (nullopt: no such file). Returns the HID device folder.
    std::string AddUsb(int n, unsigned vendor, unsigned product, const UsbStrings& strings = {})
    {
        std::string usb = Sysfs() + "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(n);
        std::filesystem::create_directories(usb);
        Put(usb + "/idVendor", Hex(vendor, 4) + "\n");
        Put(usb + "/idProduct", Hex(product, 4) + "\n");
        if (strings.manufacturer) Put(usb + "/manufacturer", *strings.manufacturer);
        if (strings.product) Put(usb + "/product", *strings.product);
        if (strings.serial) Put(usb + "/serial", *strings.serial);
        std::string hid = usb + "/1-" + std::to_string(n) + ":1.0/" + HidName(n, vendor, product);
        AddHid(n, hid, Uevent(vendor, product, "Brimvale HXR820B", "A0001"));
        return hid;
    }

    // hidrawN of a HID device with no USB parent (uhid, Bluetooth): its
    // identity is the uevent alone.
    std::string AddVirtual(int n, const std::string& uevent)
    {
        std::string hid = Sysfs() + "/devices/virtual/misc/uhid/" + HidName(n, 0x1781, 0x0C53);
        AddHid(n, hid, uevent);
        return hid;
    }

    // A bare class entry with a device folder holding only `uevent` (nullopt:
    // none), and its dev file.
    void AddBare(int n, const std::optional<std::string>& uevent)
    {
        std::string entry = Sysfs() + "/class/hidraw/hidraw" + std::to_string(n);
        std::filesystem::create_directories(entry + "/device");
        if (uevent) Put(entry + "/device/uevent", *uevent);
        Put(DevPath(n), "");
    }

    // The binary report descriptor of hidrawN's HID device.
    void SetReportDescriptor(int n, const std::string& bytes) { Put(DeviceLink(n) + "/report_descriptor", bytes); }

    // bInterfaceNumber of the USB interface that holds hidrawN's HID device
    // (one AddUsb made), in hex as the kernel prints it.
    void SetInterfaceNumber(int n, unsigned number)
    {
        std::filesystem::path hid = std::filesystem::canonical(DeviceLink(n));
        Put((hid.parent_path() / "bInterfaceNumber").string(), Hex(number, 2) + "\n");
    }

    // A fake /proc: a process by its pid and name, with an fd link to each
    // of `open` (fds 3, 4, ...), and the text of /proc/locks.
    std::string Proc() const { return temp_.Path() + "/proc"; }
    void AddProcess(int pid, const std::string& comm, const std::vector<std::string>& open = {})
    {
        std::string dir = Proc() + "/" + std::to_string(pid);
        std::filesystem::create_directories(dir + "/fd");
        Put(dir + "/comm", comm + "\n");
        int fd = 3;
        for (const std::string& target : open)
            std::filesystem::create_symlink(target, dir + "/fd/" + std::to_string(fd++));
    }
    void SetLocks(const std::string& text)
    {
        std::filesystem::create_directories(Proc());
        Put(Proc() + "/locks", text);
    }

    static std::string Uevent(unsigned vendor, unsigned product, const std::string& name, const std::string& uniq)
    {
        return "DRIVER=hid-generic\nHID_ID=0003:" + Hex(vendor, 8) + ":" + Hex(product, 8) + "\nHID_NAME=" + name +
               "\nHID_PHYS=usb-0000:00:14.0-1/input0\nHID_UNIQ=" + uniq + "\nMODALIAS=hid:b0003g0001v" +
               Hex(vendor, 8) + "p" + Hex(product, 8) + "\n";
    }

    static void Put(const std::string& path, const std::string& content)
    {
        if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fwrite(content.data(), 1, content.size(), file);
            std::fclose(file);
        }
    }

private:
    static std::string Hex(unsigned value, int width)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%0*X", width, value);
        return text;
    }
    static std::string HidName(int n, unsigned vendor, unsigned product)
    {
        return "0003:" + Hex(vendor, 4) + ":" + Hex(product, 4) + "." + Hex(static_cast<unsigned>(n) + 1, 4);
    }

    void AddHid(int n, const std::string& hid, const std::string& uevent)
    {
        std::string name = "hidraw" + std::to_string(n);
        std::filesystem::create_directories(hid + "/hidraw/" + name);
        Put(hid + "/uevent", uevent);
        // Relative links, as sysfs has them: the backend must resolve them
        // before it walks up to the USB device.
        std::filesystem::create_directory_symlink("../..", hid + "/hidraw/" + name + "/device");
        std::string target = std::filesystem::relative(hid + "/hidraw/" + name, Sysfs() + "/class/hidraw");
        std::filesystem::create_directory_symlink(target, Sysfs() + "/class/hidraw/" + name);
        Put(DevPath(n), "");
    }

    TempDir temp_;
};
