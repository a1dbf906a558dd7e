// The settings form as form/'s rules see it (FormView), over the main
// window's controls: the number fields, the mode and inversion boxes, the
// name field, the labels and group frames.
#pragma once

#include <map>
#include <string>

#include "form/SettingsForm.h"

class QWidget;

class WidgetFormView final : public FormView {
public:
    // `controls`, the window's by id, must outlive the view.
    explicit WidgetFormView(const std::map<int, QWidget*>& controls) : controls_(controls) {}

    NumField& Field(int id) override;
    bool Checked(int id) override;
    void SetChecked(int id, bool checked) override;
    std::string NameText() override;
    void SetNameText(const std::string& text) override;
    void SetEnabled(int id, bool enabled) override;
    void SetVisible(int id, bool visible) override;
    [[nodiscard]] bool LabelText(int id, std::string& text) override;

private:
    const std::map<int, QWidget*>& controls_;
};
