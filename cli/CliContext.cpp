// The context's messages in both languages, and how it tells a failure.
#include "cli/CliContext.h"

#include "form/SettingsFile.h"
#include "support/SaveFile.h"

std::string CliContext::SettingsFileRefusal(const std::string& path) const
{
    const std::string& reason = SettingsReadReason();
    return Text(FormMessage::LoadFailed) + " " + path + ": " +
           (reason.empty() ? Text(FormMessage::NotASettingsFile) : reason);
}

std::string CliContext::SaveRefusal(const std::string& path) const
{
    // An empty reason drops the colon as well, so the message then ends at the path.
    const std::string& reason = SaveFileReason();
    return Text(FormMessage::SaveFailed) + " " + path + (reason.empty() ? "" : ": " + reason);
}

CliMessage CliContext::Both(const std::function<std::string(const CliContext&)>& say) const
{
    // The copy changes only the language; its io is a reference, so both contexts share the same
    // streams. The callback runs twice, English first, so anything it printed or changed would
    // happen twice.
    CliContext english = *this;
    english.options.language = LanguageEnglish;
    return {say(english), say(*this)};
}

CliMessage CliContext::Both(CliText text) const
{
    // Asks the context passed in, since this one's own Text would give the chosen language both
    // times.
    return Both([text](const CliContext& in) { return in.Text(text); });
}

CliMessage CliContext::Both(FormMessage message) const
{
    return Both([message](const CliContext& in) { return in.Text(message); });
}

int CliContext::Fail(int code, const CliMessage& reason) const
{
    return TellError(io, options.jsonErrors, code, "hxr820b", reason);
}
