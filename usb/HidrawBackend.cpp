#include "usb/HidrawBackend.h"

#include <cerrno>

// Lists nothing yet: the sysfs walk and the descriptor I/O come next.
HidrawBackend::HidrawBackend(std::string sysfsRoot, std::string devRoot)
    : sysfsRoot_(std::move(sysfsRoot)), devRoot_(std::move(devRoot))
{
}

void HidrawBackend::SetRoots(std::string sysfsRoot, std::string devRoot)
{
    sysfsRoot_ = std::move(sysfsRoot);
    devRoot_ = std::move(devRoot);
}

bool HidrawBackend::ListInterfaces(std::vector<HidInterface>&, std::size_t)
{
    return false;
}

std::unique_ptr<HidHandle> HidrawBackend::Open(const std::string&, int& error)
{
    error = ENOSYS;
    return nullptr;
}

std::unique_ptr<HidHandle> HidrawBackend::AdoptDescriptor(int, const std::string&)
{
    return nullptr;
}

HidrawBackend& DefaultHidrawBackend()
{
    static HidrawBackend backend;
    return backend;
}
