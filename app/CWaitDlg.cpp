#include "app/CWaitDlg.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>

#include "app/DialogTemplate.h"
#include "app/Prompts.h"
#include "firmware/FwUpdate.h"

namespace {

using Dlg = CWaitDlg;

// Resource 157; the caption is set when the dialog opens.
// Laid out by hand, a control a line as the dialog resource has them.
// clang-format off
const DialogTemplate WaitTemplate = {
    "", 192, 78,
    {
        {Dlg::IdUpperText, ControlKind::Label, "", 7, 15, 178, 8, StyleCenter},
        {Dlg::IdProgress, ControlKind::ProgressBar, "", 7, 27, 178, 11, StyleNone},
        {Dlg::IdLowerText, ControlKind::Label, "", 7, 43, 178, 8, StyleCenter},
        {Dlg::IdCancel, ControlKind::PushButton, "Cancel", 71, 57, 50, 14, StyleTabStop},
    },
};
// clang-format on

constexpr int TickMs = 10;

} // namespace

const DialogTemplate& WaitDialogTemplate()
{
    return WaitTemplate;
}

CWaitDlg::CWaitDlg(const QString& caption, FwUpdate* worker, bool showCancel, QWidget* parent)
    : QDialog(parent), worker_(worker), showCancel_(showCancel), caption_(caption)
{
    // A title bar without system menu: no close box, and a fixed size.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
    controls_ = BuildDialog(this, WaitTemplate);
    setFixedSize(size());

    progress_ = qobject_cast<QProgressBar*>(controls_.at(IdProgress));
    upperTextControl_ = qobject_cast<QLabel*>(controls_.at(IdUpperText));
    lowerTextControl_ = qobject_cast<QLabel*>(controls_.at(IdLowerText));
    cancel_ = qobject_cast<QPushButton*>(controls_.at(IdCancel));
    // Enter on the focused Cancel button presses it, as a focused push
    // button takes Enter; elsewhere Enter is OK (keyPressEvent).
    connect(cancel_, &QPushButton::clicked, this, &CWaitDlg::AskCancel);
}

QWidget* CWaitDlg::Control(int id) const
{
    return FindControl(controls_, id);
}

void CWaitDlg::SetText(const QString& text)
{
    upperText_ = text;
    if (setUp_) upperTextControl_->setText(upperText_);
}

void CWaitDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!setUp_) InitDialog();
}

void CWaitDlg::InitDialog()
{
    setWindowTitle(caption_);
    upperTextControl_->clear();
    lowerTextControl_->clear();
    progress_->setRange(0, 100);
    progress_->setValue(0);
    waiting_ = false;
    upperTextControl_->setText(upperText_);
    lowerTextControl_->setText(lowerText_);
    cancel_->setVisible(showCancel_);
    setUp_ = true;
    timer_.start(TickMs, Qt::PreciseTimer, this);
}

void CWaitDlg::timerEvent(QTimerEvent*)
{
    // Every timer this dialog gets is its tick.
    UpdateProgress();
}

void CWaitDlg::UpdateProgress()
{
    const bool waiting = !waitingText_.isEmpty() && !worker_->BurnStarted();
    if (waiting != waiting_) {
        waiting_ = waiting;
        // A busy bar (no range) while nothing can be counted yet.
        progress_->setRange(0, waiting ? 0 : 100);
        lowerTextControl_->setText(waiting ? waitingText_ : lowerText_);
    }
    if (waiting) {
        if (!worker_->IsRunning()) accept();
        return;
    }
    const int percentage = worker_->GetPercentage();
    if (percentage != progress_->value()) {
        progress_->setValue(percentage);
        ++progressWrites_;
    }
    if (!worker_->IsRunning()) accept();
}

void CWaitDlg::AskCancel()
{
    // Closing only stops watching: the worker goes on and its owner waits for it.
    if (CurrentPrompts().MessageBox(this, QStringLiteral("Are you sure?"), QStringLiteral("Cancel"),
                                    PromptIcon::Question, PromptButtons::YesNo) == PromptAnswer::Yes)
        QDialog::reject();
}

void CWaitDlg::reject() {}

void CWaitDlg::done(int result)
{
    // The timer ends with the window; opening it again sets it up again.
    timer_.stop();
    setUp_ = false;
    QDialog::done(result);
}

void CWaitDlg::keyPressEvent(QKeyEvent* event)
{
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        accept();
        return;
    }
    if (event->key() == Qt::Key_F1) return; // no help
    QDialog::keyPressEvent(event);
}

bool CWaitDlg::event(QEvent* event)
{
    // Help requests show nothing.
    if (event->type() == QEvent::WhatsThis || event->type() == QEvent::EnterWhatsThisMode) return true;
    return QDialog::event(event);
}
