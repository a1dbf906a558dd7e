/*
 * Keeps control states in maps keyed by control id, so the form functions run without a window;
 * the form's constructor then sets ranges, unit and mode on that view.
 */
#include "form/PlainFormView.h"

#include "form/FormTexts.h"

PlainFormView::PlainFormView(int language)
{
    // Indexing creates each entry; Field() only looks up, so an id left out here would get the
    // shared detached_.
    for (int id : {IdJto, IdJtf, IdTt1, IdTt2, IdSt, IdHt}) fields_[id];
    SetLanguage(language);
}

NumField& PlainFormView::Field(int id)
{
    auto it = fields_.find(id);
    return it != fields_.end() ? it->second : detached_;
}

bool PlainFormView::Checked(int id)
{
    auto it = checked_.find(id);
    return it != checked_.end() && it->second;
}

void PlainFormView::SetChecked(int id, bool checked)
{
    checked_[id] = checked;
}

bool PlainFormView::LabelText(int id, std::string& text)
{
    auto it = texts_.find(id);
    if (it == texts_.end()) return false;
    text = it->second;
    return true;
}

void PlainFormView::SetLanguage(int language)
{
    for (const ControlText& control : LanguageTexts()) {
        if (const char* text = ControlTextFor(control.id, language)) texts_[control.id] = text;
    }
}

bool PlainFormView::Enabled(int id) const
{
    auto it = enabled_.find(id);
    return it == enabled_.end() || it->second;
}

bool PlainFormView::Visible(int id) const
{
    auto it = visible_.find(id);
    return it == visible_.end() || it->second;
}

PlainSettingsForm::PlainSettingsForm(int language) : view(language)
{
    // ConvertFields sets ranges for the temperature fields only, so Jtf needs its own call.
    InitJtfRange(view);
    ConvertFields(view, false);
    SetMode(view, settings, ModeTransmitter);
}

// Doesn't compare units first, so call it only on a real change: 20 becomes 68, and a repeated
// true makes that 154.4.
void PlainSettingsForm::ChangeUnit(bool toFahrenheit)
{
    fahrenheit = toFahrenheit;
    ConvertFields(view, toFahrenheit);
}
