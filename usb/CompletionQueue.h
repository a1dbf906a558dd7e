// The per-thread queue of finished HID transfers. A transfer belongs to the
// thread that started it; its completion routine runs only inside that
// thread's alertable waits (SleepEx), in the order the transfers finished.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "usb/HidBackend.h"

class CompletionQueue {
public:
    // The calling thread's queue, made on first use and gone at thread exit.
    static CompletionQueue& ForThisThread();
    // The calling thread's queue if it has one, else nullptr.
    static CompletionQueue* IfAnyForThisThread();

    ~CompletionQueue();

    // Runs every completion that is due now; true if any ran.
    bool RunDue();
    // The alertable wait: runs due completions, else waits for the handles'
    // descriptors and events up to `deadlineMicros`. True once any ran.
    bool WaitAlertable(std::uint64_t deadlineMicros);

private:
    friend class HidHandle;
    struct Due {
        std::uint64_t whenMicros;
        std::uint32_t error;
        std::uint32_t bytes;
        IoCompletionRoutine routine;
        void* context;
        HidHandle* handle;
    };
    CompletionQueue() = default;
    // The I/O lock: one for every handle's transfer state and every thread's
    // queue (see CompletionQueue.cpp).
    static std::mutex& IoLock();
    // Under the I/O lock: drops `handle` from every thread's queue.
    static void ForgetInEveryQueue(HidHandle* handle);
    void AddSource(HidHandle* handle);
    void RemoveSourceIfIdle(HidHandle* handle);
    void Forget(HidHandle* handle);

    std::vector<HidHandle*> sources_; // handles with a transfer of this thread in flight
    std::vector<Due> cancelled_;      // completions made by CancelIo, due at the next wait
};
