// The numeric edit field: a QLineEdit around the form's NumField. It keeps
// the field's text in step with the screen, reports each accepted value with
// NumEditChanged, and keeps the window colours when disabled.
#pragma once

#include <QLineEdit>

#include "form/NumField.h"

class CNumEdit : public QLineEdit {
    Q_OBJECT
public:
    CNumEdit(int controlId, QWidget* parent = nullptr);

    int ControlId() const { return controlId_; }
    NumField& Field() { return field_; }

    void SetRange(std::int32_t minimum, std::int32_t maximum, std::int32_t scale)
    {
        field_.SetRange(minimum, maximum, scale);
    }
    // The field's rules (NumField.h); the bools say whether the text is a
    // valid value.
    [[nodiscard]] bool IsValid() { return field_.IsValid(); }
    std::int32_t GetScaled() { return field_.GetScaled(); }
    [[nodiscard]] bool GetValue(float* out) { return field_.GetValue(out); }
    [[nodiscard]] bool SetScaled(std::int32_t n) { return field_.SetScaled(n); }
    [[nodiscard]] bool SetValue(float x) { return field_.SetValue(x); }

signals:
    // The field accepted a text: its control id and the scaled value.
    void NumEditChanged(int controlId, qint32 value);

private:
    int controlId_;
    NumField field_;
};
