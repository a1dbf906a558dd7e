/*
 * Moves reports between one open HID handle and a pair of queues through asynchronous transfers,
 * whose completion routines run inside SleepEx on the thread that started them. RXDone sorts what
 * a read delivered and starts the next read, filling the queue that ReceiveReports drains.
 * SendReports queues copies and starts the first write, and TXDone sends the rest one by one while
 * the sender sleeps. Both waiting methods learn of failures through the shared ioErrorCount_,
 * which each sets to zero before it waits. A handle must be attached before StartReading can
 * succeed, and EndIo ends the transfers before it empties the queues.
 */
#include "usb/USBinterfaceHID.h"

#include <cerrno>
#include <cstring>

#include "support/Clock.h"
#include "support/Log.h"
#include "support/Poll.h"

namespace {

// Each pass takes one completion's worth (up to a read buffer); a device
// that never stops sending must not hold a send up.
constexpr int TakeInPasses = 8;

// Allows 3 ms per report on top of a fixed second: 100 reports get 1300 ms.
std::uint32_t DefaultTimeout(std::uint32_t count)
{
    return count * 3 + 1000;
}

} // namespace

bool IsHarmlessReadError(std::uint32_t errorCode)
{
    return errorCode == ECANCELED;
}

// ---------------------------------------------------------------- SliceMutex

bool SliceMutex::Lock(std::uint32_t sliceMs, std::uint32_t limitMs)
{
    // A closed mutex cannot be waited for: the wait fails at once.
    if (closed_) return false;
    // Watching closed_ during the wait lets a waiter give up when the device is closed meanwhile.
    // Only Done means the mutex is held; after false the caller must not unlock.
    return PollUntil([this] { return mutex_.try_lock(); }, limitMs, sliceMs, [this] { return closed_.load(); }) ==
           PollEnd::Done;
}

// ----------------------------------------------------------------- UsbDevice

UsbDevice::UsbDevice(const ConnectionEntry& e) : entry(e)
{
    entry.device = this;
}

UsbDevice::~UsbDevice()
{
    // Either condition is enough: a device whose handle is already closed may still be listed, and
    // the list would keep a pointer to freed memory.
    if (HandleOpen() || listed) CloseDevice(this);
}

void UsbDevice::AttachHandle(std::unique_ptr<HidHandle> handle)
{
    handle_ = std::move(handle);
    readInProgress_ = false;
    writeInFlight_ = false;
    // EndIo leaves the mutex closed, and while it is closed every Lock fails, in RXDone as in
    // ReceiveReports.
    receiveMutex_.Reopen();
    receiveQueue_.clear();
    std::lock_guard<std::mutex> hold(textMutex_);
    textQueue_.clear();
}

bool UsbDevice::StartReading()
{
    // A second chain would read into the same readBuffer_, so a repeated call only reports
    // success.
    if (readerStarted_) return true;
    // The first read asks for one report; the chain then asks for a burst.
    if (!handle_ || !handle_->StartRead(readBuffer_.data(), ReportSize, RXDone, this)) {
        LOG_W("Receive buffer error getting result\n");
        return false;
    }
    // Set only once the read is under way, so a failed start can be tried again.
    readerStarted_ = true;
    return true;
}

void UsbDevice::RXDone(std::uint32_t errorCode, std::uint32_t byteCount, void* context)
{
    auto* device = static_cast<UsbDevice*>(context);
    if (errorCode != 0) {
        // A closed handle here means that EndIo cancelled the read, so an ordinary close is
        // neither logged nor counted.
        if (!device->HandleOpen()) return;
        LOG_W("Error in RXDone: %u\n", errorCode);
        if (IsHarmlessReadError(errorCode)) return;
        ++device->ioErrorCount_;
        return;
    }
    if (device->readInProgress_) {
        LOG_W("RXDone inservice\n");
        return;
    }
    device->readInProgress_ = true;
    if (!device->HandleOpen()) {
        LOG_W("Invalid handle\n");
        ++device->ioErrorCount_;
        return;
    }
    // Only whole reports can be sorted: 130 bytes are two, 100 bytes are refused. Zero bytes pass
    // as no reports, and the next read starts.
    if (byteCount % ReportSize != 0) {
        LOG_W("RXDONE BytesTransfered was %u expected %u\n", byteCount, ReportSize);
        ++device->ioErrorCount_;
        device->readInProgress_ = false;
        return;
    }
    if (!device->receiveMutex_.Lock(1, 100)) {
        LOG_W("Buffer mutex timeout\n");
        ++device->ioErrorCount_;
        device->readInProgress_ = false;
        return;
    }
    device->SortReports(byteCount / ReportSize);
    device->receiveMutex_.Unlock();
    // Must follow SortReports, which copies everything out: the new read overwrites readBuffer_.
    if (!device->handle_->StartRead(device->readBuffer_.data(), ReadBufferSize, RXDone, device)) {
        LOG_W("RxDone error\n");
        ++device->ioErrorCount_;
    }
    device->readInProgress_ = false;
}

// The caller holds receiveMutex_, which guards receiveQueue_ and lastStatus_. Text lines take
// textMutex_ on top of it, so code needing both must lock in that order.
void UsbDevice::SortReports(std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* report = readBuffer_.data() + i * ReportSize;
        // Byte 0 is the report ID, so the kind word starts at byte 1, low byte first: 0x36, 0x12
        // gives 0x1236, a status report.
        std::uint16_t kind = static_cast<std::uint16_t>(report[1] | (report[2] << 8));
        if (kind == KindDeviceText) {
            const char* text = reinterpret_cast<const char*>(report + 3);
            // The text may fill the report without a NUL; 3 + 62 is 65, so the scan stops at the
            // report's end.
            std::string line(text, strnlen(text, TextLineMax));
            std::lock_guard<std::mutex> hold(textMutex_);
            if (textQueue_.size() > TextQueueLimit) textQueue_.pop_front();
            textQueue_.push_back(std::move(line));
        } else if (kind == KindStatusReport) {
            std::memcpy(lastStatus_.data(), report, ReportSize);
            haveStatus_ = true;
        } else {
            Report& cell = receiveQueue_.emplace_back();
            std::memcpy(cell.data(), report, ReportSize);
        }
    }
}

void UsbDevice::TXDone(std::uint32_t errorCode, std::uint32_t byteCount, void* context)
{
    auto* device = static_cast<UsbDevice*>(context);
    // Cleared on every path, since writeBuffer_ is free again whatever the result; SendReports
    // relies on this to know whether it may start a write itself.
    device->writeInFlight_ = false;
    if (!device->HandleOpen()) {
        LOG_W("Invalid handle\n");
        ++device->ioErrorCount_;
        return;
    }
    if (errorCode != 0) {
        LOG_W("Error in TXDone: %u\n", errorCode);
        ++device->ioErrorCount_;
        return;
    }
    if (byteCount != ReportSize) {
        LOG_W("TXDONE BytesTransfered was %i\n", static_cast<int>(byteCount));
        ++device->ioErrorCount_;
        return;
    }
    // An empty queue means the write just completed was the last one, which is what SendReports
    // waits for.
    if (device->transmitQueue_.empty()) {
        device->writeFinished_ = true;
        return;
    }
    device->writeFinished_ = false;
    if (!device->StartWriteOfFront()) {
        LOG_W("WriteFileEx fail \n");
        ++device->ioErrorCount_;
    }
}

// Needs a non-empty queue, which both callers check. The report is copied to writeBuffer_ because
// the pop destroys its cell while the system still needs the bytes until TXDone.
bool UsbDevice::StartWriteOfFront()
{
    writeBuffer_ = transmitQueue_.front();
    transmitQueue_.pop_front();
    if (!handle_->StartWrite(writeBuffer_.data(), ReportSize, TXDone, this)) return false;
    writeInFlight_ = true;
    return true;
}

bool UsbDevice::SendReports(const std::uint8_t* reports, std::uint32_t count, int timeout)
{
    const Deadline deadline(timeout == -1 ? DefaultTimeout(count) : static_cast<std::uint32_t>(timeout));
    // Zeroed before the take-in below, so that a read error met there still reaches the wait loop.
    ioErrorCount_ = 0;
    std::uint32_t info = EBADF;
    if (!handle_ || !handle_->CheckValid(info)) {
        LOG_W("Handle is rotten %u\n", info);
        return false;
    }
    // What the system already holds is taken in first: hidraw keeps only 63
    // unread reports and drops what comes while they are all there, which
    // would be the answer to this send. Not while an earlier write is in
    // flight: its chain goes on below, as it always has.
    for (int pass = 0; !writeInFlight_ && pass < TakeInPasses && SleepEx(0, true); ++pass) {}
    if (!transmitQueue_.empty()) LOG_W("Send buffer is not empty\n");
    for (std::uint32_t i = 0; i < count; ++i) {
        Report& cell = transmitQueue_.emplace_back();
        std::memcpy(cell.data(), reports + i * ReportSize, ReportSize);
    }
    if (writeInFlight_) {
        // A write of an earlier, timed-out send is still under way: its
        // buffer is not ours to reuse. Its TXDone carries the chain on
        // through the reports queued behind it.
        writeFinished_ = false;
    } else if (!transmitQueue_.empty()) {
        writeFinished_ = false;
        if (!StartWriteOfFront()) {
            LOG_W("WriteFileEx call failed (%u)\n", static_cast<unsigned>(handle_->LastError()));
            return false;
        }
    } else {
        // With a count of 0 and nothing left over, the wait loop has no TXDone to wait for.
        writeFinished_ = true;
        LOG_C("Empty\n");
    }
    for (;;) {
        if (deadline.Reached()) {
            LOG_W("Timeout in Sendbuffer\n");
            return false;
        }
        // The alertable sleep is where TXDone runs; without it the chain would not advance and
        // writeFinished_ would stay false.
        SleepEx(1, true);
        // Tested before the error count, so a send whose last write is done succeeds even if a
        // read error was counted meanwhile.
        if (writeFinished_) return true;
        if (ioErrorCount_ > 0) {
            LOG_W("IO error\n");
            return false;
        }
    }
}

// Reports are copied out in order of arrival. On failure, those already taken are in `out` and
// gone from the queue.
bool UsbDevice::ReceiveReports(std::uint8_t* out, std::uint32_t count, int overallTimeout, int reportTimeout)
{
    std::uint32_t info = EBADF;
    if (!handle_ || !handle_->CheckValid(info)) {
        LOG_I("Handle is rotten \n");
        return false;
    }
    const Deadline overallDeadline(overallTimeout == -1 ? DefaultTimeout(count)
                                                        : static_cast<std::uint32_t>(overallTimeout));
    // Lies behind the overall deadline, so until a first report arrives the overall limit decides;
    // only then does `reportTimeout` set the allowed gap.
    Deadline reportDeadline = overallDeadline.Plus(10);
    ioErrorCount_ = 0;
    std::uint32_t received = 0;
    for (;;) {
        if (!receiveMutex_.Lock(1, 100)) {
            LOG_W("Buffer lock err\n");
            return false;
        }
        // Drain for at most 25 ms at a time, so the reader is not shut out by
        // a long burst.
        const Deadline drainEnd(25);
        bool arrived = false;
        while (!receiveQueue_.empty()) {
            arrived = true;
            std::memcpy(out + received * ReportSize, receiveQueue_.front().data(), ReportSize);
            receiveQueue_.pop_front();
            if (++received == count) {
                receiveMutex_.Unlock();
                return true;
            }
            if (drainEnd.Reached()) break;
        }
        // Released before the sleeps below, because RXDone runs inside them on this same thread
        // and needs the mutex to queue reports.
        receiveMutex_.Unlock();
        if (reportTimeout != -1 && arrived) reportDeadline.Restart(static_cast<std::uint32_t>(reportTimeout));
        if (reportDeadline.Passed()) {
            LOG_I("Packet timeout at %i of %i packets\n", static_cast<int>(received), static_cast<int>(count));
            SleepEx(1, true);
            return false;
        }
        // Checked after the drain, so an `overallTimeout` of 0 still collects what is already
        // queued.
        if (overallDeadline.Reached()) {
            SleepEx(1, true);
            return false;
        }
        SleepEx(10, true);
        if (ioErrorCount_ > 0) {
            LOG_W("IO err\n");
            return false;
        }
    }
}

void UsbDevice::EndIo()
{
    if (HandleOpen()) {
        // Cancelling and closing come before the sleep, so that RXDone sees a closed handle and
        // starts no new read. The handle object itself stays, as the routines still ask it whether
        // it is open.
        handle_->CancelIo();
        handle_->Close();
    }
    // The cancelled transfers' routines run now and find the handle closed.
    SleepEx(10, true);
    // Emptied only after the routines have run, since TXDone takes from the transmit queue.
    receiveQueue_.clear();
    transmitQueue_.clear();
    receiveMutex_.Close();
}

std::vector<std::string> UsbDevice::TextLines()
{
    // The lines are copied under the lock and stay queued, so repeated calls see them again.
    std::lock_guard<std::mutex> hold(textMutex_);
    return {textQueue_.begin(), textQueue_.end()};
}

bool UsbDevice::LastStatus(Report& out)
{
    // False also when the lock cannot be had, for instance after EndIo; `out` is then left
    // untouched.
    if (!receiveMutex_.Lock(1, 100)) return false;
    bool have = haveStatus_;
    if (have) out = lastStatus_;
    receiveMutex_.Unlock();
    return have;
}
