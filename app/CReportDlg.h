// The report dialog: the operator's name, a note when the form holds edits
// not sent, and the configuration report saved as a PDF file or printed.
// Either way the sensor is read afresh at that moment, so the report shows
// what the sensor holds; the form and the window's working copies stay as
// they are.
#pragma once

#include <QDialog>

#include <map>
#include <string>

#include "app/ReportHost.h"
#include "app/UnitIdentity.h"
#include "form/FormTexts.h"

struct ConfigurationReport;
struct DialogTemplate;

// The template of the report dialog, with its Danish texts.
const DialogTemplate& ReportDialogTemplate();

// Where the operator's name is kept in the user's settings.
inline constexpr char OperatorSettingsKey[] = "report/operator";

class CReportDlg : public QDialog {
    Q_OBJECT
public:
    // The dialog's controls (ids of its own, unrelated to the main window's).
    enum : int {
        IdClose = 2,
        IdOperatorLabel = 1001,
        IdOperator = 1002,
        IdUnsentNote = 1003,
        IdSavePdf = 1004,
        IdPrint = 1005,
    };

    // Speaks the window's language and reads the sensor the window holds.
    explicit CReportDlg(ReportHost& host);

    // The control with this id, nullptr if none.
    [[nodiscard]] QWidget* Control(int id) const;
    const std::map<int, QWidget*>& Controls() const { return controls_; }
    // The note about unsent edits is part of the dialog (shown or not).
    bool NoteShown() const { return noteShown_; }

public slots:
    // Asks for the file, reads the sensor, writes the PDF; closes the
    // dialog once the file is written.
    void OnSavePdf();
    // Asks for the printer, reads the sensor, prints; closes the dialog
    // once printed.
    void OnPrint();

protected:
    bool event(QEvent* event) override;

private:
    QString Text(ReportDialogText text) const;
    void ShowError(const QString& text);
    // The name typed (UTF-8, without surrounding blanks), remembered for
    // the next report.
    std::string TakeOperatorName();
    // The unit connected now; false (the communication error shown) when
    // there is none.
    [[nodiscard]] bool UnitToReport(UnitIdentity& unit);
    // The report of the sensor as it is now; false when it could not be
    // read (the communication error has been shown).
    [[nodiscard]] bool ReadReport(const std::string& operatorName, ConfigurationReport& report);

    ReportHost& host_;
    const int language_;
    std::map<int, QWidget*> controls_;
    bool noteShown_ = false;
};
