#include "cli/CliUpdate.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/CliSensor.h"
#include "firmware/FwUpdate.h"
#include "support/Clock.h"

namespace {

// How often a stop is looked for during the settle pause.
constexpr std::uint32_t StopCheckMs = 50;

} // namespace

CliUpdate::CliUpdate(CliContext& context, std::string label, CliSensor* sensor, bool stopBeforeStart, bool& stopping)
    : context_(context), label_(std::move(label)), sensor_(sensor), stopBeforeStart_(stopBeforeStart),
      stopping_(stopping)
{}

void CliUpdate::ReleaseTransport()
{
    if (sensor_) sensor_->Disconnect();
}

void CliUpdate::Pause(std::uint32_t ms)
{
    for (std::uint32_t slept = 0; slept < ms && !StopRequested(); slept += StopCheckMs) SleepMs(StopCheckMs);
}

bool CliUpdate::StopRequested()
{
    return stopBeforeStart_ && context_.io.stopRequested();
}

void CliUpdate::Follow(FwUpdate& worker)
{
    Progress progress(context_.io.err, context_.io.errIsTerminal, label_, context_.io.errColumns);
    // Real time here: the worker's thread alone moves the clock (a virtual
    // one in tests) while it runs.
    while (worker.IsRunning()) {
        progress.Update(worker.GetPercentage());
        if (!stopping_ && context_.io.stopRequested()) {
            stopping_ = true;
            if (context_.io.errIsTerminal) context_.io.err << '\n';
            context_.io.err << "hxr820b: " << context_.Text(CliText::Stopping) << '\n' << std::flush;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    progress.Update(worker.GetPercentage()); // where it ended
}

void CliUpdate::Wait(std::uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

UpdateRequest CliUpdateRequest(const std::string& image, const DeviceFilter& filter, const char* logName)
{
    UpdateRequest request;
    request.imagePath = image;
    request.bootloaderFilter = filter;
    request.startAtOnce = true;
    request.logName = logName;
    return request;
}

std::string UpdateResultText(const CliContext& context, int result)
{
    if (result == ResultSuccess) return context.Text(FormMessage::UpdateDone);
    char text[160];
    std::snprintf(text, sizeof text, FormMessageText(FormMessage::UpdateFailed, context.options.language),
                  static_cast<unsigned>(result));
    return Utf8(text);
}
