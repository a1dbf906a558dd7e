/*
 * Gives form code access to a dialog's widgets by control ID, looking each one up in controls_ on
 * every call and turning text to and from Latin-1.
 */
#include "app/WidgetFormView.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "app/CNumEdit.h"
#include "app/DialogTemplate.h"

NumField& WidgetFormView::Field(int id)
{
    // The ID has to be that of a CNumEdit, unlike in Checked, where a control of another kind
    // reads as unchecked.
    return qobject_cast<CNumEdit*>(FindControl(controls_, id))->Field();
}

bool WidgetFormView::Checked(int id)
{
    auto* box = qobject_cast<QCheckBox*>(FindControl(controls_, id));
    return box && box->isChecked();
}

void WidgetFormView::SetChecked(int id, bool checked)
{
    if (auto* box = qobject_cast<QCheckBox*>(FindControl(controls_, id))) box->setChecked(checked);
}

std::string WidgetFormView::NameText()
{
    return static_cast<QLineEdit*>(FindControl(controls_, IdName))->text().toLatin1().toStdString();
}

void WidgetFormView::SetNameText(const std::string& text)
{
    // The length is passed along, so a zero byte inside the text does not cut it short.
    static_cast<QLineEdit*>(FindControl(controls_, IdName))
        ->setText(QString::fromLatin1(text.data(), static_cast<int>(text.size())));
}

void WidgetFormView::SetEnabled(int id, bool enabled)
{
    if (QWidget* control = FindControl(controls_, id)) control->setEnabled(enabled);
}

void WidgetFormView::SetVisible(int id, bool visible)
{
    if (QWidget* control = FindControl(controls_, id)) control->setVisible(visible);
}

// A control that is neither label nor group box gives false and leaves `text` untouched.
bool WidgetFormView::LabelText(int id, std::string& text)
{
    QWidget* control = FindControl(controls_, id);
    if (auto* label = qobject_cast<QLabel*>(control)) {
        text = label->text().toLatin1().toStdString();
        return true;
    }
    if (auto* group = qobject_cast<QGroupBox*>(control)) {
        text = group->title().toLatin1().toStdString();
        return true;
    }
    return false;
}
