// The trend window: the readings of the main window's supervision plotted
// against time, with a choice of time window, pause and export to CSV and
// PNG. A separate top-level window the main window owns (one at a time); it
// speaks the main window's language and shows its unit, and repaints only
// when a reading arrives while it is shown.
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>
#include <thread>

#include "app/TrendHost.h"
#include "form/FormTexts.h"

class TrendStore;
class QComboBox;
class QLabel;
class QPushButton;
class TrendPlot;

class TrendWindow : public QWidget {
    Q_OBJECT
public:
    // The time windows to choose from, in the box's order.
    enum Span { OneMinute = 0, TenMinutes = 1, OneHour = 2, Everything = 3 };
    static std::int64_t SpanMillis(Span span);
    // The name an export of `store` is proposed under:
    // "K0001-trend-20261215-120000.csv", without the serial when several
    // units made the readings, "trend.csv" when there are none.
    static QString ProposedName(const TrendStore& store, const char* extension);

    explicit TrendWindow(TrendHost& host);
    // Waits for a CSV still being made and writes it.
    ~TrendWindow() override;

    // The main window tells of changes as they happen.
    void ApplyLanguage();
    void ApplyUnit();
    void ApplySettings();
    // A reading or a lost connection: repainted when shown and not paused.
    void ReadingsChanged();

    TrendPlot* Plot() const { return plot_; }
    QComboBox* SpanBox() const { return spanBox_; }
    QPushButton* PauseButton() const { return pauseButton_; }
    QPushButton* CsvButton() const { return csvButton_; }
    QPushButton* PngButton() const { return pngButton_; }

public slots:
    void OnSpanChosen(int index);
    void OnPause();
    // Every reading kept when the file was chosen, in the unit shown,
    // through a file dialog. Made on a worker thread (a week's readings take
    // seconds), the window answering meanwhile under a busy cursor; written
    // when made.
    void OnExportCsv();
    // Whether a CSV is being made.
    bool Exporting() const { return csvWorker_.joinable(); }
    // The plot as shown, through a file dialog.
    void OnExportPng();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // A CSV being made is waited for and written first: the user chose its
    // file.
    void closeEvent(QCloseEvent* event) override;

private:
    QString Text(TrendWindowText text) const;
    // The file chosen in a save dialog for `extension`; false when cancelled.
    [[nodiscard]] bool ChooseFile(TrendWindowText title, TrendWindowText filter, const char* extension,
                                  std::string& path);
    // Writes `bytes` to `path`; a failure is logged, and said in a box when
    // `tell`.
    void SaveOrTell(const std::string& path, const std::string& bytes, bool tell = true);
    // The worker's CSV: written, and said so when it fails and `tell`.
    void FinishCsv(bool tell);

    TrendHost& host_;
    TrendPlot* plot_ = nullptr;
    QLabel* spanLabel_ = nullptr;
    QComboBox* spanBox_ = nullptr;
    QPushButton* pauseButton_ = nullptr;
    QPushButton* csvButton_ = nullptr;
    QPushButton* pngButton_ = nullptr;

    // The CSV on its way: the worker writes csvBytes_, the window reads it
    // after joining.
    std::thread csvWorker_;
    std::string csvPath_;
    std::string csvBytes_;
};
