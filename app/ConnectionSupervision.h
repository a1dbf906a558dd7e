// The main window's connection supervision, one tick of timer 102 at a time:
// the connected sensor's status, else a search for a sensor (one that is
// found is read and fills the form) and, with none, a probe for its
// bootloader, which in burn mode starts the update. Besides: a unit that
// connects but does not answer is tried only now and then, and a device that
// cannot be opened, or that another program holds, is told once.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "usb/USBinterfaceHID.h"

class CHXR820BGuiDlg;

class ConnectionSupervision {
public:
    explicit ConnectionSupervision(CHXR820BGuiDlg& window) : window_(window) {}

    // One tick of the supervision timer (OnTimer).
    void Tick();

private:
    void ProbeBootloader();
    // A first exchange with the unit at `path` failed.
    void NoteMuteUnit(const std::string& path, const std::string& serial);
    void ForgetMuteUnit();
    // What the search just made of devices it could not open: a box for
    // each new one (after the tick, so that the search goes on under it; in
    // burn mode the status bar and the log instead). A device busy for a
    // moment (another window's probe) is in use only when it stays busy.
    void TellAboutAccess(bool bootloader);
    void ShowAccessBoxes();

    CHXR820BGuiDlg& window_;
    std::unique_ptr<UsbDevice> secondSensor_; // the one too many: left open until the transport shuts down
    std::vector<std::string> accessToldFor_;  // devices the user was told they may not open
    std::vector<std::string> inUseToldFor_;   // devices the user was told another program holds
    std::map<std::string, int> busyTicks_[2]; // per sensor (0) and bootloader (1): ticks each node was busy in a row
    std::vector<QString> accessBoxes_;        // boxes to show once the tick has returned
    // A unit that connects and does not answer: after a few first
    // exchanges failed in a row it is tried again only now and then, so that
    // its time-outs do not hold the window; a new unit, or this one plugged
    // in again, is tried at once.
    struct MuteUnit {
        std::string path;
        std::string serial;
        int failures = 0;
        std::uint64_t nextTryMicros = 0;
    } mute_;
    bool showingAccessBox_ = false;
};
