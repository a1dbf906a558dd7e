/*
 * Ties a firmware update to the command line. The update calls back into a front end that lets go
 * of the sensor, pauses, and follows the worker on standard error until it stops running. The free
 * functions work on either side of that: one builds the request beforehand, the others turn a
 * refused image or a result into words or a record code. The front end keeps references to the
 * context and to the caller's stop flag, so both must outlive it.
 */
#include "cli/CliUpdate.h"

#include <chrono>
#include <thread>

#include "cli/CliRecord.h"
#include "cli/CliSensor.h"
#include "cli/Progress.h"
#include "firmware/FwUpdate.h"
#include "support/Poll.h"
#include "support/TextFormat.h"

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
    // Null when the unit is already in its bootloader and no sensor is held.
    if (sensor_) sensor_->Disconnect();
}

void CliUpdate::Pause(std::uint32_t ms)
{
    // A stop cuts it short; the update asks StopRequested itself after it.
    PauseInSteps(ms, StopCheckMs, [this] { return StopRequested(); });
}

bool CliUpdate::StopRequested()
{
    // Without stopBeforeStart_ this stays false even after Ctrl+C, so Pause then runs its full
    // length.
    return stopBeforeStart_ && context_.io.stopRequested();
}

void CliUpdate::Follow(FwUpdate& worker)
{
    Progress progress(context_.io.err, context_.io.errIsTerminal, label_, context_.io.errColumns);
    bool stoppingNow = false;
    // A stop said on a terminal ends the bar's line first: ^C was echoed there.
    auto say = [&](CliText text) {
        if (context_.io.errIsTerminal) context_.io.err << '\n';
        context_.io.err << "hxr820b: " << context_.Text(text) << '\n' << std::flush;
    };
    // Real time here: the worker's thread alone moves the clock (a virtual
    // one in tests) while it runs.
    while (worker.IsRunning()) {
        progress.SetLabel(AttemptLabel(worker));
        progress.Update(worker.GetPercentage());
        // The flag belongs to the caller, so burn --all, which passes the same one for each unit,
        // says this once for the whole run. stoppingNow is local and starts afresh with each call.
        if (!stopping_ && context_.io.stopRequested()) {
            stopping_ = true;
            say(CliText::Stopping);
        }
        // The worker ends the unit itself (CliUpdateRequest); this says so.
        if (!stoppingNow && context_.io.stopNow()) {
            stoppingNow = true;
            say(CliText::StoppingNow);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The worker may have moved on during the last sleep, so the bar would otherwise stop short of
    // its final value.
    progress.Update(worker.GetPercentage()); // where it ended
    // A stop the worker acted on before this loop saw it.
    if (!stoppingNow && context_.io.stopNow()) say(CliText::StoppingNow);
}

std::string CliUpdate::AttemptLabel(const FwUpdate& worker) const
{
    // On attempt 2 of 3 the label gains a space and the text filled with 2 and 3. Only that text
    // is converted, as label_ is already UTF-8.
    if (worker.Attempt() < 2) return label_;
    return label_ + " " +
           Utf8(Format(CliTextFor(CliText::UpdateAttempt, context_.options.language),
                       static_cast<unsigned>(worker.Attempt()), static_cast<unsigned>(worker.Attempts())));
}

void CliUpdate::Wait(std::uint32_t ms)
{
    // Sleeps the whole time without looking for a stop, unlike Pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

UpdateRequest CliUpdateRequest(const CliContext& context, const std::string& image, const DeviceFilter& filter,
                               const char* logName)
{
    UpdateRequest request;
    request.stopWhen = context.io.stopNow;
    request.imagePath = image;
    request.bootloaderFilter = filter;
    // A caller that first sends a sensor into its bootloader sets this back to false, so that the
    // worker waits for the restart.
    request.startAtOnce = true;
    request.logName = logName;
    return request;
}

std::string ImageRefusal(const CliContext& context, const std::string& path, const FirmwareFileFault& fault)
{
    const FormMessage headline = fault.kind == FirmwareFileFault::Unreadable ? FormMessage::FirmwareFileUnreadable
                                                                             : FormMessage::InvalidFirmwareFile;
    return context.Text(headline) + ": " + path + ": " + Utf8(FirmwareFaultReason(fault, context.options.language));
}

std::string UpdateResultText(const CliContext& context, int result)
{
    if (result == ResultSuccess) return context.Text(FormMessage::UpdateDone);
    const std::string text = Format(FormMessageText(FormMessage::UpdateFailed, context.options.language),
                                    Hex8{static_cast<unsigned>(result)});
    static const std::pair<int, CliText> names[] = {
        {ResultNoThread, CliText::ResultNotStarted},     {ExitNoBootloader, CliText::ResultNoBootloader},
        {ExitNoImage, CliText::ResultNoImage},           {ExitNoTargetInfo, CliText::ResultNoTargetInfo},
        {ExitBurnFailed, CliText::ResultBurnFailed},     {ExitVerifyFailed, CliText::ResultVerifyFailed},
        {ExitUserNotValid, CliText::ResultUserNotValid}, {ExitStartUserFailed, CliText::ResultStartUserFailed},
        {ExitBootFailed, CliText::ResultBootFailed},     {ResultNoExitCode, CliText::ResultNoExitCode},
        {ExitStopped, CliText::ResultStopped},
    };
    // A result missing from the table still gets the general failure text with its number.
    for (const auto& [code, name] : names)
        if (code == result) return Utf8(text) + ": " + context.Text(name);
    return Utf8(text);
}

std::string UpdateFailureCode(int result)
{
    // A result of 7 becomes "7". Success would come out as a number too, so call this for failures
    // only.
    return result == ExitStopped ? FailureStopped : std::to_string(result);
}
