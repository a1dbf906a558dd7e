#include "app/Prompts.h"

#include "support/SaveFile.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QStringList>

namespace {

QMessageBox::Icon BoxIcon(PromptIcon icon)
{
    switch (icon) {
    case PromptIcon::Information:
        return QMessageBox::Information;
    case PromptIcon::Warning:
        return QMessageBox::Warning;
    case PromptIcon::Error:
        return QMessageBox::Critical;
    case PromptIcon::Question:
        return QMessageBox::Question;
    case PromptIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// The buttons in the order they are shown; the first is the default, as in
// the system's own message boxes.
QMessageBox::StandardButton FirstButton(PromptButtons buttons)
{
    return buttons == PromptButtons::YesNo ? QMessageBox::Yes : QMessageBox::Ok;
}

QMessageBox::StandardButtons BoxButtons(PromptButtons buttons)
{
    switch (buttons) {
    case PromptButtons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case PromptButtons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case PromptButtons::Ok:
        break;
    }
    return QMessageBox::Ok;
}

// A box closed without a button (Escape, the window's close button) counts
// as its negative answer.
PromptAnswer Answer(int result, PromptButtons buttons)
{
    switch (result) {
    case QMessageBox::Ok:
        return PromptAnswer::Ok;
    case QMessageBox::Cancel:
        return PromptAnswer::Cancel;
    case QMessageBox::Yes:
        return PromptAnswer::Yes;
    case QMessageBox::No:
        return PromptAnswer::No;
    default:
        break;
    }
    switch (buttons) {
    case PromptButtons::OkCancel:
        return PromptAnswer::Cancel;
    case PromptButtons::YesNo:
        return PromptAnswer::No;
    case PromptButtons::Ok:
        break;
    }
    return PromptAnswer::Ok;
}

Prompts* replacement = nullptr;

} // namespace

PromptAnswer QtPrompts::MessageBox(QWidget* parent, const QString& text, const QString& caption, PromptIcon icon,
                                   PromptButtons buttons)
{
    QMessageBox box(BoxIcon(icon), caption, text, BoxButtons(buttons), parent);
    // Plain text as the system's boxes show it: a '<' in a message is no tag.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(FirstButton(buttons));
    return Answer(box.exec(), buttons);
}

bool QtPrompts::FileDialog(QWidget* parent, const FileDialogRequest& request, QString& path)
{
    QFileDialog dialog(parent, request.title);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!request.filter.isEmpty()) dialog.setNameFilter(request.filter);
    dialog.setDefaultSuffix(request.defaultExtension);
    // Choosing an existing file in a save dialog is the answer: the save
    // replaces it without a second question.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!request.proposedName.isEmpty()) dialog.selectFile(request.proposedName);
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return false;
    path = files.front();
    return true;
}

bool QtPrompts::PrintDialog(QWidget* parent, QPrinter& printer)
{
    QPrintDialog dialog(&printer, parent);
    // Everything prints on one page: there is no range or selection to choose.
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    return dialog.exec() == QDialog::Accepted;
}

Prompts& CurrentPrompts()
{
    static QtPrompts qtPrompts;
    return replacement ? *replacement : qtPrompts;
}

Prompts* SetPrompts(Prompts* prompts)
{
    Prompts* previous = replacement;
    replacement = prompts;
    return previous;
}

QString WithSaveReason(const QString& message, const std::string& path)
{
    if (path.empty() || SaveFileReason().empty()) return message;
    return message + "\n" + QString::fromLocal8Bit(path) + ": " + QString::fromLocal8Bit(SaveFileReason());
}
