// Every message box, file dialog and print dialog of the application goes
// through Prompts, so that tests answer them without a modal loop.
#pragma once

#include <QString>

#include <string>

class QPrinter;
class QWidget;

enum class PromptIcon { None, Information, Warning, Error, Question };
enum class PromptButtons { Ok, OkCancel, YesNo };
enum class PromptAnswer { Ok, Cancel, Yes, No };

struct FileDialogRequest {
    bool save = false;
    QString title;
    QString filter;           // e.g. "XML files (*.xml)"
    QString defaultExtension; // without the dot, e.g. "xml"
    QString proposedName;     // file name to start with
};

class Prompts {
public:
    virtual ~Prompts() = default;
    virtual PromptAnswer MessageBox(QWidget* parent, const QString& text, const QString& caption, PromptIcon icon,
                                    PromptButtons buttons) = 0;
    // True with the chosen path; false when the user cancelled.
    [[nodiscard]] virtual bool FileDialog(QWidget* parent, const FileDialogRequest& request, QString& path) = 0;
    // The printer, its paper and copies as chosen; false when the user
    // cancelled. `printer` is set up for it on the way in.
    [[nodiscard]] virtual bool PrintDialog(QWidget* parent, QPrinter& printer) = 0;
};

// QMessageBox, QFileDialog and QPrintDialog.
class QtPrompts final : public Prompts {
public:
    PromptAnswer MessageBox(QWidget* parent, const QString& text, const QString& caption, PromptIcon icon,
                            PromptButtons buttons) override;
    [[nodiscard]] bool FileDialog(QWidget* parent, const FileDialogRequest& request, QString& path) override;
    [[nodiscard]] bool PrintDialog(QWidget* parent, QPrinter& printer) override;
};

// The prompts in use (QtPrompts unless replaced); SetPrompts(nullptr)
// restores them. Returns the previous replacement.
Prompts& CurrentPrompts();
Prompts* SetPrompts(Prompts* prompts);

// A failed save's box text: `message` as it stands, then the file and why
// the system refused it (SaveFileReason), when a save of `path` was tried.
QString WithSaveReason(const QString& message, const std::string& path);
