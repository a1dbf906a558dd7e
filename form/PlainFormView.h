// The settings form's controls without widgets, for the command-line tool and
// for tests: six numeric fields, the check boxes, the name text, what is
// enabled and shown, and the labels' texts in a language.
#pragma once

#include <map>
#include <string>

#include "form/SettingsFile.h"
#include "form/SettingsForm.h"

class PlainFormView : public FormView {
public:
    // Labels and buttons carry their texts in `language` (as SetLanguage
    // leaves them); the fields have no range yet.
    explicit PlainFormView(int language = 0);

    NumField& Field(int id) override;
    bool Checked(int id) override;
    void SetChecked(int id, bool checked) override;
    std::string NameText() override { return name_; }
    void SetNameText(const std::string& text) override { name_ = text; }
    void SetEnabled(int id, bool enabled) override { enabled_[id] = enabled; }
    void SetVisible(int id, bool visible) override { visible_[id] = visible; }
    [[nodiscard]] bool LabelText(int id, std::string& text) override;

    // Sets every language-dependent text to `language`; other languages
    // change nothing.
    void SetLanguage(int language);
    void SetLabelText(int id, const std::string& text) { texts_[id] = text; }
    // The window has no such control any more.
    void RemoveLabel(int id) { texts_.erase(id); }

    // A control never switched is enabled and shown, as a dialog starts.
    bool Enabled(int id) const;
    bool Visible(int id) const;
    // Every control switched so far, with its last state.
    const std::map<int, bool>& EnabledStates() const { return enabled_; }
    const std::map<int, bool>& VisibleStates() const { return visible_; }

private:
    std::map<int, NumField> fields_;
    NumField detached_; // what Field() gives for an id that is not a field
    std::map<int, bool> checked_;
    std::map<int, bool> enabled_;
    std::map<int, bool> visible_;
    std::map<int, std::string> texts_;
    std::string name_;
};

// The whole form without widgets, as the window opens it: the plain view
// with Jtf's and the unit's ranges, the unit, and the settings record that
// SetMode writes its mode into. It takes settings files as the window does.
class PlainSettingsForm : public SettingsFileForm {
public:
    explicit PlainSettingsForm(int language = 0);

    PlainFormView view;
    bool fahrenheit = false;
    SettingsRecord settings{};

    FormView& View() override { return view; }
    bool ShowsFahrenheit() override { return fahrenheit; }
    void ChangeUnit(bool toFahrenheit) override;
    void ChangeMode(std::uint8_t mode) override { SetMode(view, settings, mode); }
};
