#include "app/CCurrentDlg.h"

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "app/CNumEdit.h"
#include "app/DialogTemplate.h"
#include "app/Prompts.h"
#include "form/FormTexts.h"

namespace {

using Dlg = CCurrentDlg;

const unsigned SunkenNum = StyleRightAlign | StyleSunken | StyleTabStop;
const unsigned BorderNum = StyleRightAlign | StyleBorder | StyleTabStop;

// The template holds the resource's texts, which are the Danish ones;
// SetTexts puts in the record's language.
const char* Danish(CalibrationText text)
{
    return CalibrationTextFor(text, LanguageDanish);
}

// Resource 162, in tab order.
// Laid out by hand, a control a line as the dialog resource has them.
// clang-format off
const DialogTemplate CurrentTemplate = {
    "Dialog", 222, 137,
    {
        {Dlg::IdOk, ControlKind::PushButton, "Ok", 164, 115, 50, 14, StyleDefault | StyleTabStop},
        {Dlg::IdOffset, ControlKind::NumEdit, "", 141, 26, 40, 14, SunkenNum},
        {Dlg::IdOffsetLabel, ControlKind::Label, Danish(CalibrationText::OffsetLabel), 19, 28, 109, 8, StyleNone},
        {Dlg::IdOffsetUnit, ControlKind::Label, "uA", 186, 29, 16, 8, StyleNone},
        {Dlg::IdFactor, ControlKind::NumEdit, "", 141, 41, 40, 14, SunkenNum},
        {Dlg::IdFactorLabel, ControlKind::Label, Danish(CalibrationText::FactorLabel), 19, 43, 109, 8, StyleNone},
        {Dlg::IdCalibrationGroup, ControlKind::GroupBox, Danish(CalibrationText::CalibrationGroup), 5, 17, 208, 43,
         StyleNone},
        {Dlg::IdConstantCurrentGroup, ControlKind::GroupBox, Danish(CalibrationText::ConstantCurrentGroup), 4, 63, 209,
         43, StyleNone},
        {Dlg::IdConstantCurrent, ControlKind::NumEdit, "", 141, 88, 40, 14, BorderNum},
        {Dlg::IdConstantCurrentLabel, ControlKind::Label, Danish(CalibrationText::ConstantCurrentLabel), 19, 90, 104, 8,
         StyleNone},
        {Dlg::IdConstantCurrentUnit, ControlKind::Label, "uA", 186, 93, 15, 8, StyleNone},
        {Dlg::IdConstantCurrentMode, ControlKind::CheckBox, "", 141, 73, 16, 10, StyleAuto | StyleTabStop},
        {Dlg::IdConstantCurrentModeLabel, ControlKind::Label, Danish(CalibrationText::ConstantCurrentModeLabel), 19, 74,
         100, 8, StyleNone},
    },
};
// clang-format on

// The controls whose texts are the dialog's texts in the record's language;
// the others ("Ok", "uA") keep the template's.
const struct {
    int id;
    CalibrationText text;
} Texts[] = {
    {Dlg::IdCalibrationGroup, CalibrationText::CalibrationGroup},
    {Dlg::IdOffsetLabel, CalibrationText::OffsetLabel},
    {Dlg::IdFactorLabel, CalibrationText::FactorLabel},
    {Dlg::IdConstantCurrentGroup, CalibrationText::ConstantCurrentGroup},
    {Dlg::IdConstantCurrentLabel, CalibrationText::ConstantCurrentLabel},
    {Dlg::IdConstantCurrentModeLabel, CalibrationText::ConstantCurrentModeLabel},
};

CNumEdit* NumEditOf(const std::map<int, QWidget*>& controls, int id, const FieldRange& range)
{
    auto* edit = qobject_cast<CNumEdit*>(controls.at(id));
    edit->SetRange(range.minimum, range.maximum, range.scale);
    return edit;
}

} // namespace

const DialogTemplate& CurrentDialogTemplate()
{
    return CurrentTemplate;
}

CCurrentDlg::CCurrentDlg(CurrentCalibParams* params, QWidget* parent) : QDialog(parent), params_(params)
{
    // A modal frame with caption and system menu: closable, not resizable,
    // no minimise, maximise or help buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    controls_ = BuildDialog(this, CurrentTemplate);
    setFixedSize(size());
    SetTexts();

    offset_ = NumEditOf(controls_, IdOffset, CurrentOffsetRange);
    factor_ = NumEditOf(controls_, IdFactor, CurrentFactorRange);
    constantCurrent_ = NumEditOf(controls_, IdConstantCurrent, ConstantCurrentRange);
    constantCurrentMode_ = qobject_cast<QCheckBox*>(controls_.at(IdConstantCurrentMode));

    // The record's values are shown whether or not the fields' ranges take
    // them: one that does not is refused on OK, where the user can see why.
    static_cast<void>(offset_->SetScaled(params_->offset));
    static_cast<void>(factor_->SetScaled(params_->factor));
    static_cast<void>(constantCurrent_->SetScaled(params_->constantCurrent));
    constantCurrentMode_->setChecked(params_->constantCurrentMode != 0);

    // Enter clicks the default button, so both end up here.
    connect(qobject_cast<QPushButton*>(controls_.at(IdOk)), &QPushButton::clicked, this, &CCurrentDlg::accept);
}

QWidget* CCurrentDlg::Control(int id) const
{
    return FindControl(controls_, id);
}

void CCurrentDlg::SetTexts()
{
    const int language = CurrentCalibLanguage(*params_);
    setWindowTitle(QString::fromLatin1(CalibrationTextFor(CalibrationText::Caption, language)));
    for (const auto& text : Texts) {
        const QString shown = QString::fromLatin1(CalibrationTextFor(text.text, language));
        QWidget* control = Control(text.id);
        if (auto* group = qobject_cast<QGroupBox*>(control))
            group->setTitle(shown);
        else if (auto* label = qobject_cast<QLabel*>(control))
            label->setText(shown);
    }
    TieLabels(controls_, {{IdOffsetLabel, IdOffset},
                          {IdFactorLabel, IdFactor},
                          {IdConstantCurrentModeLabel, IdConstantCurrentMode},
                          {IdConstantCurrentLabel, IdConstantCurrent}});
}

void CCurrentDlg::ShowFieldError(CurrentCalibField field)
{
    const int language = CurrentCalibLanguage(*params_);
    CurrentPrompts().MessageBox(this, QString::fromLatin1(CurrentCalibFieldError(field, language)),
                                QString::fromLatin1(FormMessageText(FormMessage::ErrorCaption, language)),
                                PromptIcon::Warning, PromptButtons::Ok);
}

void CCurrentDlg::accept()
{
    if (const std::optional<CurrentCalibField> refused =
            AcceptCurrentCalibFields({&offset_->Field(), &factor_->Field(), &constantCurrent_->Field()}, *params_)) {
        ShowFieldError(*refused);
        return;
    }
    // Unchecked clears the mode, so the sensor can be taken out of it again.
    params_->constantCurrentMode = constantCurrentMode_->isChecked() ? 1 : 0;
    QDialog::accept();
}

bool CCurrentDlg::event(QEvent* event)
{
    // Help requests show nothing.
    if (event->type() == QEvent::WhatsThis || event->type() == QEvent::EnterWhatsThisMode) return true;
    return QDialog::event(event);
}
