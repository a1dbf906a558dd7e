// Answers the application's message boxes, file dialogs and print dialogs
// from queues and records every request, so window tests run without a modal loop. It is
// installed while it lives.
#pragma once

#include "app/Prompts.h"

#include <QPrinter>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

class ScriptedPrompts : public Prompts {
public:
    struct Box {
        QString text;
        QString caption;
        PromptIcon icon;
        PromptButtons buttons;
    };

    ScriptedPrompts() : previous_(SetPrompts(this)) {}
    ~ScriptedPrompts() override { SetPrompts(previous_); }
    ScriptedPrompts(const ScriptedPrompts&) = delete;
    ScriptedPrompts& operator=(const ScriptedPrompts&) = delete;

    // The answers, used in order. A box with none left is answered Ok, a
    // file dialog with none left is cancelled.
    void Answer(PromptAnswer answer) { answers_.push_back(answer); }
    void ChooseFile(const QString& path) { files_.push_back(path); }
    void CancelFile() { files_.push_back(std::nullopt); }
    // A print dialog answered so prints into the PDF file `path`.
    void PrintToPdf(const QString& path) { prints_.push_back(path); }
    void CancelPrint() { prints_.push_back(std::nullopt); }

    // Called for each box as it is shown, before it is answered (to look at
    // the window's state at that moment).
    std::function<void(const Box&)> onBox;
    // Called for each file dialog while it is open (to browse, say).
    std::function<void(const FileDialogRequest&)> onFileDialog;
    // Called for each print dialog while it is open, with the printer as it
    // came in.
    std::function<void(QPrinter&)> onPrintDialog;

    const std::vector<Box>& Boxes() const { return boxes_; }
    const std::vector<FileDialogRequest>& FileRequests() const { return fileRequests_; }
    int PrintDialogs() const { return printDialogs_; }
    // The text of every box, one after the other, for quick checks.
    QStringList Texts() const
    {
        QStringList texts;
        for (const Box& box : boxes_) texts << box.text;
        return texts;
    }

    PromptAnswer MessageBox(QWidget*, const QString& text, const QString& caption, PromptIcon icon,
                            PromptButtons buttons) override
    {
        boxes_.push_back({text, caption, icon, buttons});
        if (onBox) onBox(boxes_.back());
        if (answers_.empty()) return PromptAnswer::Ok;
        PromptAnswer answer = answers_.front();
        answers_.pop_front();
        return answer;
    }

    [[nodiscard]] bool FileDialog(QWidget*, const FileDialogRequest& request, QString& path) override
    {
        fileRequests_.push_back(request);
        if (onFileDialog) onFileDialog(request);
        if (files_.empty()) return false;
        std::optional<QString> file = files_.front();
        files_.pop_front();
        if (!file) return false;
        path = *file;
        return true;
    }

    [[nodiscard]] bool PrintDialog(QWidget*, QPrinter& printer) override
    {
        ++printDialogs_;
        if (onPrintDialog) onPrintDialog(printer);
        if (prints_.empty()) return false;
        std::optional<QString> file = prints_.front();
        prints_.pop_front();
        if (!file) return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(*file);
        return true;
    }

private:
    Prompts* previous_;
    std::deque<PromptAnswer> answers_;
    std::deque<std::optional<QString>> files_;
    std::vector<Box> boxes_;
    std::vector<FileDialogRequest> fileRequests_;
    std::deque<std::optional<QString>> prints_;
    int printDialogs_ = 0;
};
