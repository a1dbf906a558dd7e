// The firmware update worker: one thread per attempt, retried from the start
// while retries are left. The window thread polls it; the percentage and the
// thread's exit code (and, read afterwards, how long its start waits took)
// are all that crosses between the threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "usb/USBinterface.h"

constexpr int TransportUsbHid = 2;

// Outside burn mode the worker first waits this long for the sensor's
// restart into its bootloader before it looks for it.
constexpr std::uint32_t UpdateStartWaitSeconds = 12;
// How often a worker that polls for the bootloader through its start wait
// looks for it.
constexpr std::uint32_t BootloaderPollMs = 250;

struct FwUpdateJob {
    bool enterBootloader = false;
    bool burn = false;
    bool startUser = false;
    bool bootTarget = false;
    bool verify = false;
    std::uint32_t maxAttempts = 0;
    std::uint32_t startWaitSeconds = 0;
    // Through the start wait, look for the bootloader every BootloaderPollMs
    // and end the wait foundSettleMs after it was first seen, though never
    // later than the wait's own end. False: the whole wait.
    bool pollBootloader = false;
    std::uint32_t foundSettleMs = 0;
    // Where each attempt adds the milliseconds its start wait took; null:
    // nowhere.
    std::atomic<std::uint32_t>* waitedMs = nullptr;
    class FwUpdate* progressTarget = nullptr;
    std::string imagePath;
    DeviceFilter filter;
    // Bytes read and checked beforehand, burnt instead of the file at
    // imagePath; null: the file.
    std::shared_ptr<const std::vector<std::uint8_t>> image;
    // Asked at each step of the attempt, on its thread: true ends it there.
    // Empty: never.
    std::function<bool()> stop;
};

// Exit codes of one attempt.
enum UpdateExit : int {
    ExitSuccess = 1,
    ExitNoBootloader = 3,
    ExitNoImage = 4,
    ExitNoTargetInfo = 6,
    ExitBurnFailed = 7,
    ExitVerifyFailed = 8,
    ExitUserNotValid = 9,
    ExitStartUserFailed = 10,
    ExitBootFailed = 11,
    ExitStopped = 13, // asked to stop; not retried
};

// Results the caller sees besides the exit codes.
enum UpdateResult : int {
    ResultNoThread = 0,
    ResultSuccess = 1,
    ResultRunning = 2,
    ResultNoExitCode = 12,
};

// One attempt, on the calling thread: find the bootloader, hold it and read
// its description, burn, verify, boot. Returns the exit code.
[[nodiscard]] int UpdateThread(FwUpdateJob* job);

// The burn's progress callback: `user` is the FwUpdate to move.
void UpdatePercentage(void* user, std::uint32_t done, std::uint32_t total);

class FwUpdate {
public:
    FwUpdate() { Init(); }
    // Waits for a thread still running: it uses this object.
    ~FwUpdate();
    FwUpdate(const FwUpdate&) = delete;
    FwUpdate& operator=(const FwUpdate&) = delete;

    void Init();
    void SetTransport(const char* path, int type, std::uint32_t maxRetries);
    [[nodiscard]] bool SetFilter(const DeviceFilter& filter);
    // Burns these bytes (read and checked by the caller) instead of the
    // file SetTransport named, which then only names them in the log.
    void SetImage(std::shared_ptr<const std::vector<std::uint8_t>> image) { job_.image = std::move(image); }
    [[nodiscard]] bool StartUpdate();
    bool IsRunning();
    [[nodiscard]] int GetResult();
    std::uint8_t GetPercentage() const { return percentage_.load(std::memory_order_relaxed); }
    // Whether the current attempt has begun its burn: before it, the worker
    // waits for and talks to the bootloader, and the percentage says nothing.
    bool BurnStarted() const { return burnStarted_.load(std::memory_order_relaxed); }
    // Which attempt runs (from 1), and how many there may be in all; on the
    // thread that polls.
    std::uint32_t Attempt() const { return retryCount_ + 1; }
    std::uint32_t Attempts() const { return maxRetries_ + 1; }
    // Set before StartUpdate: `asked` is asked on the attempt's thread at
    // each of its steps (finding the bootloader, each request for its
    // description, the burn, the check, the boot; and through its waits);
    // once it says true the attempt ends there with ExitStopped and is not
    // retried. A burn under way is not cut off in the middle. It must be
    // safe to call from that thread.
    void StopWhen(std::function<bool()> asked) { stopWhen_ = std::move(asked); }
    // Milliseconds the attempts so far spent in their start waits; read once
    // the worker has ended.
    std::uint32_t StartWaitMs() const { return waitedMs_.load(std::memory_order_relaxed); }

    bool burnMode = false;
    // Set before StartUpdate: outside burn mode the start wait ends
    // pollSettleMs after the bootloader was first seen, polled for every
    // BootloaderPollMs (FwUpdateJob::pollBootloader).
    bool pollBootloader = false;
    std::uint32_t pollSettleMs = 0;

private:
    friend void UpdatePercentage(void* user, std::uint32_t done, std::uint32_t total);

    int transportType_ = 0;
    FwUpdateJob job_;
    int result_ = ResultNoThread;
    std::thread thread_;
    bool watching_ = false;
    std::atomic<int> exitCode_{0}; // 0 while the attempt runs
    std::atomic<std::uint8_t> percentage_{0};
    std::atomic<bool> burnStarted_{false};
    std::atomic<std::uint32_t> waitedMs_{0};
    std::function<bool()> stopWhen_;
    std::uint32_t retryCount_ = 0;
    std::uint32_t maxRetries_ = 0;
};
