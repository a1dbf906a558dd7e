// The progress dialog (resource 157) shown while the firmware update worker
// runs: it polls the worker every 10 ms, moves its bar to the worker's
// percentage and closes itself once the worker has finished.
#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <QString>

#include <map>

class FwUpdate;
class QLabel;
class QProgressBar;
class QPushButton;
struct DialogTemplate;

// The template of the progress dialog.
const DialogTemplate& WaitDialogTemplate();

class CWaitDlg : public QDialog {
    Q_OBJECT
public:
    enum : int {
        IdProgress = 1037,
        IdUpperText = 1038,
        IdLowerText = 1039,
        IdCancel = 1040,
    };

    // `worker` is not owned and must outlive the dialog.
    CWaitDlg(const QString& caption, FwUpdate* worker, bool showCancel, QWidget* parent = nullptr);

    // The upper line of text; shown at once when the dialog is already up.
    void SetText(const QString& text);
    // The lower line while the worker has not begun its burn (it waits for
    // the bootloader): the bar then shows that it is busy, not 0 %.
    void SetWaitingText(const QString& text) { waitingText_ = text; }

    // The control with this id, nullptr if none.
    [[nodiscard]] QWidget* Control(int id) const;
    const std::map<int, QWidget*>& Controls() const { return controls_; }

    // How often a tick has moved the bar, so a caller can see that an
    // unchanged percentage is left alone.
    int ProgressWrites() const { return progressWrites_; }

public slots:
    // Esc: ignored, the dialog ends only with the worker, Enter or a
    // confirmed Cancel.
    void reject() override;
    void done(int result) override;

protected:
    // One tick: the bar follows the worker; a finished worker ends the
    // dialog with Accepted (a retry it starts keeps the dialog open).
    virtual void UpdateProgress();

    void showEvent(QShowEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void InitDialog();
    void AskCancel();

    FwUpdate* worker_;
    bool showCancel_;
    QString caption_;
    QProgressBar* progress_ = nullptr;
    QLabel* upperTextControl_ = nullptr;
    QLabel* lowerTextControl_ = nullptr;
    QString upperText_;
    QString lowerText_;
    QString waitingText_;
    bool waiting_ = false;
    bool setUp_ = false;

    QPushButton* cancel_ = nullptr;
    QBasicTimer timer_;
    int progressWrites_ = 0;
    std::map<int, QWidget*> controls_;
};
