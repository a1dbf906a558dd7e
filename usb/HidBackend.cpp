// HidHandle's side of the transfers (start, cancel, close) and the choice of
// backend. The per-thread queues that complete the transfers, and the I/O
// lock, are in CompletionQueue.cpp.
#include "usb/HidBackend.h"

#include <atomic>
#include <cerrno>
#include <mutex>

#include "support/Clock.h"
#include "usb/CompletionQueue.h"
#include "usb/HidrawBackend.h"

namespace {

std::atomic<HidBackend*> backendReplacement{nullptr};

} // namespace

// ---------------------------------------------------------------- HidHandle

HidHandle::~HidHandle()
{
    std::lock_guard<std::mutex> hold(CompletionQueue::IoLock());
    for (Op* op : {&read_, &write_}) {
        if (op->active && op->queue) op->queue->RemoveSourceIfIdle(this);
        op->active = false;
    }
    // Cancelled completions not yet run would reach the handle's owner after
    // it is gone: drop them.
    CompletionQueue::ForgetInEveryQueue(this);
}

bool HidHandle::Start(Op& op, bool isRead, const std::uint8_t* data, std::uint8_t* buffer, std::uint32_t length,
                      IoCompletionRoutine routine, void* context)
{
    CompletionQueue& queue = CompletionQueue::ForThisThread();
    std::lock_guard<std::mutex> hold(CompletionQueue::IoLock());
    if (!open_) {
        lastError_ = EBADF;
        return false;
    }
    if (op.active) {
        lastError_ = EBUSY;
        return false;
    }
    int error = isRead ? BeginRead(buffer, length) : BeginWrite(data, length);
    if (error) {
        lastError_ = error;
        return false;
    }
    op = Op{};
    op.active = true;
    op.routine = routine;
    op.context = context;
    op.queue = &queue;
    queue.AddSource(this);
    return true;
}

bool HidHandle::StartRead(std::uint8_t* buffer, std::uint32_t length, IoCompletionRoutine routine, void* context)
{
    return Start(read_, true, nullptr, buffer, length, routine, context);
}

bool HidHandle::StartWrite(const std::uint8_t* data, std::uint32_t length, IoCompletionRoutine routine, void* context)
{
    return Start(write_, false, data, nullptr, length, routine, context);
}

void HidHandle::CancelLocked(std::uint64_t nowMicros)
{
    if (!read_.active && !write_.active) return;
    Abandon();
    CompletionQueue* mine = CompletionQueue::IfAnyForThisThread();
    for (Op* op : {&read_, &write_}) {
        if (!op->active) continue;
        CompletionQueue* queue = op->queue;
        op->active = false;
        if (!queue) continue;
        queue->RemoveSourceIfIdle(this);
        if (queue == mine) {
            // A transfer that had already finished keeps its result, as a
            // completion already queued by the system would.
            std::uint32_t error = op->finished ? op->result.error : ECANCELED;
            std::uint32_t bytes = op->finished ? op->result.bytes : 0;
            queue->cancelled_.push_back({nowMicros, error, bytes, op->routine, op->context, this});
        }
    }
}

void HidHandle::CancelIo()
{
    std::uint64_t now = CurrentClock().NowMicros();
    std::lock_guard<std::mutex> hold(CompletionQueue::IoLock());
    CancelLocked(now);
}

void HidHandle::Close()
{
    std::lock_guard<std::mutex> closing(closeLock_);
    {
        std::uint64_t now = CurrentClock().NowMicros();
        std::lock_guard<std::mutex> hold(CompletionQueue::IoLock());
        if (!open_) return;
        CancelLocked(now);
        open_ = false;
    }
    // A system call of the backend's own may not return for seconds (a
    // device that does not take a report); other threads' transfers must
    // not wait for it meanwhile.
    Quiesce();
    std::lock_guard<std::mutex> hold(CompletionQueue::IoLock());
    Release();
}

bool HidHandle::CheckValid(std::uint32_t& info) const
{
    std::lock_guard<std::mutex> hold(CompletionQueue::IoLock());
    info = open_ ? 0 : EBADF;
    return open_;
}

// --------------------------------------------------------------- backends

HidBackend& CurrentHidBackend()
{
    HidBackend* backend = backendReplacement.load(std::memory_order_acquire);
    return backend ? *backend : DefaultHidrawBackend();
}

HidBackend* SetHidBackend(HidBackend* backend)
{
    return backendReplacement.exchange(backend, std::memory_order_acq_rel);
}
