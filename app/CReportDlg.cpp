/*
 * Builds a small modal-style window that turns the connected sensor's configuration into a PDF or
 * a printout. The constructor lays the controls out from a template, puts in the host's language
 * and wires the buttons. Saving and printing then take the same path: store the operator's name,
 * note which unit is connected, let the user choose a file or printer, check that the unit is
 * still the same, read the sensor, and produce the output. A failure or a cancelled choice returns
 * early and leaves the window open for another try.
 */
#include "app/CReportDlg.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QSettings>

#include "app/DialogTemplate.h"
#include "app/Prompts.h"
#include "report/ReportContent.h"
#include "report/ReportPage.h"
#include "report/ReportPdf.h"
#include "sensor/SensorExchange.h"
#include "support/Log.h"
#include "support/SaveFile.h"

namespace {

using Dlg = CReportDlg;

// Supplies the template's captions, which the constructor replaces with those of the host's
// language.
const char* Danish(ReportDialogText text)
{
    return ReportDialogTextFor(text, LanguageDanish);
}

// In tab order.
// clang-format off
const DialogTemplate ReportTemplate = {
    Danish(ReportDialogText::Caption), 232, 76,
    {
        {Dlg::IdOperatorLabel, ControlKind::Label, Danish(ReportDialogText::OperatorLabel), 7, 10, 56, 8, StyleNone},
        {Dlg::IdOperator, ControlKind::Edit, "", 66, 8, 159, 14, StyleAutoScroll | StyleBorder | StyleTabStop},
        {Dlg::IdUnsentNote, ControlKind::Label, Danish(ReportDialogText::UnsentEdits), 7, 29, 218, 20, StyleNone},
        {Dlg::IdSavePdf, ControlKind::PushButton, Danish(ReportDialogText::SavePdf), 7, 55, 72, 14,
         StyleDefault | StyleTabStop},
        {Dlg::IdPrint, ControlKind::PushButton, Danish(ReportDialogText::Print), 83, 55, 62, 14, StyleTabStop},
        {Dlg::IdClose, ControlKind::PushButton, Danish(ReportDialogText::Close), 175, 55, 50, 14, StyleTabStop},
    },
};
// clang-format on

// Without the note the buttons move up into its place.
constexpr int NoteRoom = 26; // dialog units: the note's two lines and the gap under them

// A control whose caption depends on the language needs a row here, or it keeps the template's
// Danish text.
const struct {
    int id;
    ReportDialogText text;
} Texts[] = {
    {Dlg::IdOperatorLabel, ReportDialogText::OperatorLabel},
    {Dlg::IdUnsentNote, ReportDialogText::UnsentEdits},
    {Dlg::IdSavePdf, ReportDialogText::SavePdf},
    {Dlg::IdPrint, ReportDialogText::Print},
    {Dlg::IdClose, ReportDialogText::Close},
};

// A name that fits a report's line comfortably.
constexpr int OperatorNameLimit = 60;

} // namespace

const DialogTemplate& ReportDialogTemplate()
{
    return ReportTemplate;
}

// The host is kept by reference, so it must outlive the dialog. The language is read once here and
// stays the same for the captions, the messages and the report.
CReportDlg::CReportDlg(ReportHost& host) : QDialog(host.OwnerWidget()), host_(host), language_(host.Language())
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    controls_ = BuildDialog(this, ReportTemplate);
    setWindowTitle(Text(ReportDialogText::Caption));
    for (const auto& text : Texts) {
        const QString shown = Text(text.text);
        // The cast picks the setter that fits the control; an id without a control gives null in
        // both casts and is skipped.
        if (auto* label = qobject_cast<QLabel*>(Control(text.id)))
            label->setText(shown);
        else if (auto* button = qobject_cast<QPushButton*>(Control(text.id)))
            button->setText(shown);
    }
    TieLabels(controls_, {{IdOperatorLabel, IdOperator}});

    // Asked once, at opening: edits made or sent later do not change the note.
    noteShown_ = host_.FormHasUnsentEdits();
    if (!noteShown_) {
        const DialogUnits units(DialogFont());
        Control(IdUnsentNote)->hide();
        // With the note hidden, the buttons' top goes from 55 to 29 dialog units, where the note
        // began, and the height shrinks by the same 26, from 76 to 50.
        for (int id : {IdSavePdf, IdPrint, IdClose})
            Control(id)->move(Control(id)->pos() - QPoint(0, units.Y(NoteRoom)));
        setFixedSize(width(), height() - units.Y(NoteRoom));
    }

    auto* name = qobject_cast<QLineEdit*>(Control(IdOperator));
    // The limit is set before the text, so a longer stored name is cut to 60 characters too.
    name->setMaxLength(OperatorNameLimit);
    name->setText(QSettings().value(OperatorSettingsKey).toString());

    connect(qobject_cast<QPushButton*>(Control(IdSavePdf)), &QPushButton::clicked, this, &CReportDlg::OnSavePdf);
    connect(qobject_cast<QPushButton*>(Control(IdPrint)), &QPushButton::clicked, this, &CReportDlg::OnPrint);
    connect(qobject_cast<QPushButton*>(Control(IdClose)), &QPushButton::clicked, this, &CReportDlg::reject);
}

QWidget* CReportDlg::Control(int id) const
{
    return FindControl(controls_, id);
}

QString CReportDlg::Text(ReportDialogText text) const
{
    return QString::fromLatin1(ReportDialogTextFor(text, language_));
}

void CReportDlg::ShowError(const QString& text)
{
    CurrentPrompts().MessageBox(this, text, QString::fromLatin1(FormMessageText(FormMessage::ErrorCaption, language_)),
                                PromptIcon::Error, PromptButtons::Ok);
}

// Stores the name as soon as it is taken, so it is remembered even when the user then cancels or
// the report fails. An emptied field is stored as well and replaces the earlier name.
std::string CReportDlg::TakeOperatorName()
{
    const QString name = qobject_cast<QLineEdit*>(Control(IdOperator))->text().trimmed();
    QSettings().setValue(OperatorSettingsKey, name);
    return name.toStdString();
}

// Fills in the identity that the callers later hand to StillTheUnit, once the user has made a
// choice.
bool CReportDlg::UnitToReport(UnitIdentity& unit)
{
    unit = host_.ConnectedUnit();
    if (unit.present) return true;
    // Gone since the dialog opened: there is nothing to read.
    host_.Sensor().ShowCommunicationError();
    return false;
}

// On failure the caller's report is left untouched; on success it is built whole from the fresh
// reading, stamped with the operator's name.
bool CReportDlg::ReadReport(const std::string& operatorName, ConfigurationReport& report)
{
    ReportSource source;
    if (!ReadReportSource(host_.Sensor(), source)) {
        LOG_W("Report: the sensor could not be read\n");
        host_.Sensor().ShowCommunicationError();
        return false;
    }
    report = BuildReport(source, host_.StampFor(operatorName), language_);
    return true;
}

void CReportDlg::OnSavePdf()
{
    const std::string operatorName = TakeOperatorName();
    // The report is of the unit the user asked it for, under the name
    // proposed for it; another one connected meanwhile is told about.
    UnitIdentity unit;
    if (!UnitToReport(unit)) return;
    // A source holding just the serial number is enough to get the file stem from BuildReport, so
    // a name can be proposed before the sensor is read.
    ReportSource named;
    named.serial = unit.serial;
    FileDialogRequest request;
    request.save = true;
    request.title = Text(ReportDialogText::SaveTitle);
    request.filter = "PDF (*.pdf)";
    request.defaultExtension = "pdf";
    request.proposedName = QString::fromStdString(BuildReport(named, ReportStamp{}, language_).fileStem) + ".pdf";
    std::string path;
    if (!host_.ChooseFile(request, path, nullptr)) return;
    // The connection may have changed while the file dialog was open, so the unit is compared
    // before anything is read from it.
    if (!host_.StillTheUnit(unit)) return;

    ConfigurationReport report;
    if (!ReadReport(operatorName, report)) return;
    // Made whole in memory first: a failure leaves no part of a file behind.
    const std::string pdf = ReportPdf(report, LocalePaper());
    // An empty PDF stops here before SaveFile is called, so the chosen path is not touched. The
    // path goes into the error text only when the saving itself failed.
    if (pdf.empty() || !SaveFile(path.c_str(), pdf)) {
        ShowError(WithSaveReason(QString::fromLatin1(FormMessageText(FormMessage::SaveFailed, language_)),
                                 pdf.empty() ? "" : path));
        return;
    }
    LOG_I("Report saved: %s\n", path.c_str());
    accept();
}

void CReportDlg::OnPrint()
{
    const std::string operatorName = TakeOperatorName();
    UnitIdentity unit;
    if (!UnitToReport(unit)) return;
    QPrinter printer(QPrinter::HighResolution);
    // Paper, orientation and document name are set before the print dialog gets the printer, so
    // they are its starting values; the report is painted on that same printer object afterwards.
    printer.setPageSize(PageSizeOf(LocalePaper()));
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setDocName(Text(ReportDialogText::Caption) + " " + QString::fromLatin1(unit.serial.c_str()));
    if (!CurrentPrompts().PrintDialog(this, printer)) return;
    if (!host_.StillTheUnit(unit)) return;

    ConfigurationReport report;
    if (!ReadReport(operatorName, report)) return;
    if (!PaintReport(printer, report)) {
        ShowError(Text(ReportDialogText::PrintFailed));
        return;
    }
    LOG_I("Report printed\n");
    accept();
}

bool CReportDlg::event(QEvent* event)
{
    // Help requests show nothing.
    if (event->type() == QEvent::WhatsThis || event->type() == QEvent::EnterWhatsThisMode) return true;
    return QDialog::event(event);
}
