// The per-thread completion queues (usb/CompletionQueue.h) and the I/O lock
// they share with every handle: the alertable wait that moves the handles'
// transfers on and runs their routines. HidHandle's side of the bookkeeping
// is in HidBackend.cpp.
#include "usb/CompletionQueue.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "support/Clock.h"
#include "usb/ReportTrace.h"

namespace {

// One lock for every handle's transfer state and every thread's queue. It is
// held only for short bookkeeping and the backends' non-blocking steps, never
// during a wait or a completion routine, and it makes a close from another
// thread safe.
std::mutex ioLock;

thread_local std::unique_ptr<CompletionQueue> threadQueue;
std::vector<CompletionQueue*> allQueues; // guarded by ioLock

class QueueWaiter final : public AlertableWaiter {
public:
    bool WaitAlertable(std::uint64_t deadlineMicros) override
    {
        return CompletionQueue::ForThisThread().WaitAlertable(deadlineMicros);
    }
};

QueueWaiter queueWaiter;

} // namespace

std::mutex& CompletionQueue::IoLock()
{
    return ioLock;
}

void CompletionQueue::ForgetInEveryQueue(HidHandle* handle)
{
    for (CompletionQueue* queue : allQueues) queue->Forget(handle);
}

CompletionQueue& CompletionQueue::ForThisThread()
{
    if (!threadQueue) {
        threadQueue.reset(new CompletionQueue);
        std::lock_guard<std::mutex> hold(ioLock);
        allQueues.push_back(threadQueue.get());
        SetAlertableWaiter(&queueWaiter);
    }
    return *threadQueue;
}

CompletionQueue* CompletionQueue::IfAnyForThisThread()
{
    return threadQueue.get();
}

CompletionQueue::~CompletionQueue()
{
    // The thread is ending: its transfers will never complete anywhere.
    std::lock_guard<std::mutex> hold(ioLock);
    allQueues.erase(std::remove(allQueues.begin(), allQueues.end(), this), allQueues.end());
    for (HidHandle* handle : sources_) {
        for (HidHandle::Op* op : {&handle->read_, &handle->write_}) {
            if (op->queue == this) op->queue = nullptr;
        }
    }
}

void CompletionQueue::AddSource(HidHandle* handle)
{
    if (std::find(sources_.begin(), sources_.end(), handle) == sources_.end()) sources_.push_back(handle);
}

void CompletionQueue::Forget(HidHandle* handle)
{
    sources_.erase(std::remove(sources_.begin(), sources_.end(), handle), sources_.end());
    cancelled_.erase(
        std::remove_if(cancelled_.begin(), cancelled_.end(), [handle](const Due& d) { return d.handle == handle; }),
        cancelled_.end());
}

void CompletionQueue::RemoveSourceIfIdle(HidHandle* handle)
{
    bool busy = (handle->read_.active && handle->read_.queue == this) ||
                (handle->write_.active && handle->write_.queue == this);
    if (!busy) sources_.erase(std::remove(sources_.begin(), sources_.end(), handle), sources_.end());
}

bool CompletionQueue::RunDue()
{
    std::vector<Due> due;
    // Lines the backends noted under the lock go out after it.
    struct FlushTrace {
        ~FlushTrace() { FlushReportTrace(); }
    } flushTrace;
    {
        std::uint64_t now = CurrentClock().NowMicros();
        std::lock_guard<std::mutex> hold(ioLock);
        due.swap(cancelled_);
        // Copy: finishing a transfer changes sources_.
        std::vector<HidHandle*> sources = sources_;
        for (HidHandle* handle : sources) {
            HidHandle::Finished read, write;
            handle->Progress(now, read, write);
            if (read.done && handle->read_.active) {
                handle->read_.finished = true;
                handle->read_.result = read;
            }
            if (write.done && handle->write_.active) {
                handle->write_.finished = true;
                handle->write_.result = write;
            }
            for (HidHandle::Op* op : {&handle->read_, &handle->write_}) {
                if (op->active && op->finished && op->queue == this) {
                    due.push_back(
                        {op->result.whenMicros, op->result.error, op->result.bytes, op->routine, op->context, handle});
                    op->active = false;
                }
            }
            RemoveSourceIfIdle(handle);
        }
    }
    if (due.empty()) return false;
    std::stable_sort(due.begin(), due.end(), [](const Due& a, const Due& b) { return a.whenMicros < b.whenMicros; });
    for (const Due& d : due) d.routine(d.error, d.bytes, d.context);
    return true;
}

bool CompletionQueue::WaitAlertable(std::uint64_t deadlineMicros)
{
    Clock& clock = CurrentClock();
    HidHandle::WaitSet wait;
    for (;;) {
        if (RunDue()) return true;
        wait.fds.clear();
        wait.nextEventMicros = UINT64_MAX;
        wait.settleMicros = 0;
        {
            std::lock_guard<std::mutex> hold(ioLock);
            for (HidHandle* handle : sources_) handle->WaitSpec(wait);
        }
        // Before the deadline counts: on virtual time a write that is just
        // being made would otherwise miss a wait that real time would give it.
        if (wait.settleMicros &&
            clock.Settle(wait.fds.data(), static_cast<unsigned>(wait.fds.size()), wait.settleMicros))
            continue;
        if (clock.NowMicros() >= deadlineMicros) return false;
        std::uint64_t until = std::min(deadlineMicros, wait.nextEventMicros);
        clock.Wait(wait.fds.data(), static_cast<unsigned>(wait.fds.size()), until);
    }
}
