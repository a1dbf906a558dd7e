/*
 * Puts a row of controls above the plot, hands the host's language, unit, settings and connection
 * state on to it, and saves the readings as CSV or the plot as PNG. The plot reads the host's
 * store itself, so a new reading only has to trigger a repaint. A CSV is built from a snapshot on
 * a worker thread, which then queues a call to FinishCsv; that joins the worker and writes the
 * file. Closing or destroying the window calls FinishCsv early. Both exports end in SaveOrTell.
 */
#include "app/TrendWindow.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

#include "app/Prompts.h"
#include "app/TrendPlot.h"
#include "sensor/SensorProtocol.h"
#include "support/Log.h"
#include "support/SaveFile.h"
#include "trend/TrendStore.h"

namespace {

// In the order of the Span enum: the box's index picks the text here and is cast to Span in
// OnSpanChosen.
constexpr TrendWindowText SpanTexts[] = {TrendWindowText::OneMinute, TrendWindowText::TenMinutes,
                                         TrendWindowText::OneHour, TrendWindowText::Everything};

} // namespace

QString TrendWindow::ProposedName(const TrendStore& store, const char* extension)
{
    if (store.Size() == 0) return QString("trend.") + extension;
    // Named by the unit, when only one made the readings, and by the time
    // of the newest reading: exports of one run sort by unit and time.
    QString name =
        "trend-" + QDateTime::fromMSecsSinceEpoch(store.StampMillis(store.Size() - 1)).toString("yyyyMMdd-HHmmss");
    const std::vector<TrendStretch>& stretches = store.Stretches();
    const std::string& serial = stretches.front().serial;
    // One serial that differs from the first is enough to drop the prefix: stretches of K0001,
    // K0002 and K0001 again give a name that starts with "trend-".
    const bool oneUnit = std::all_of(stretches.begin(), stretches.end(),
                                     [&](const TrendStretch& stretch) { return stretch.serial == serial; });
    if (oneUnit && !serial.empty()) {
        // Only what any file system takes.
        QString unit = QString::fromLatin1(serial.c_str());
        for (QChar& c : unit)
            if (!c.isLetterOrNumber() && c != '-' && c != '_') c = '_';
        name = unit + "-" + name;
    }
    return name + "." + extension;
}

std::int64_t TrendWindow::SpanMillis(Span span)
{
    switch (span) {
    case OneMinute:
        return 60 * 1000;
    case TenMinutes:
        return 10 * 60 * 1000;
    case OneHour:
        return 60 * 60 * 1000;
    case Everything:
        break;
    }
    return 0;
}

TrendWindow::TrendWindow(TrendHost& host) : QWidget(host.OwnerWidget(), Qt::Window), host_(host)
{
    // Closing also deletes the window, so a pointer kept to it must not be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    if (QWidget* owner = parentWidget()) setWindowIcon(owner->windowIcon());

    spanLabel_ = new QLabel(this);
    spanBox_ = new QComboBox(this);
    spanLabel_->setBuddy(spanBox_);
    // Empty entries, since ApplyLanguage only replaces texts. Added before the signal is
    // connected: the first one moves the index from -1 to 0, which would otherwise reach
    // OnSpanChosen.
    for (std::size_t i = 0; i < std::size(SpanTexts); ++i) spanBox_->addItem(QString());
    pauseButton_ = new QPushButton(this);
    csvButton_ = new QPushButton(this);
    pngButton_ = new QPushButton(this);
    plot_ = new TrendPlot(host.Trend(), this);

    auto* bar = new QHBoxLayout;
    bar->addWidget(spanLabel_);
    bar->addWidget(spanBox_);
    bar->addSpacing(12);
    bar->addWidget(pauseButton_);
    bar->addStretch(1);
    bar->addWidget(csvButton_);
    bar->addWidget(pngButton_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addLayout(bar);
    layout->addWidget(plot_, 1);

    connect(spanBox_, qOverload<int>(&QComboBox::currentIndexChanged), this, &TrendWindow::OnSpanChosen);
    connect(pauseButton_, &QPushButton::clicked, this, &TrendWindow::OnPause);
    connect(csvButton_, &QPushButton::clicked, this, &TrendWindow::OnExportCsv);
    connect(pngButton_, &QPushButton::clicked, this, &TrendWindow::OnExportPng);
    for (QPushButton* button : {pauseButton_, csvButton_, pngButton_}) button->setAutoDefault(false);

    spanBox_->setCurrentIndex(TenMinutes);
    plot_->SetSpan(SpanMillis(TenMinutes));
    ApplyLanguage();
    ApplyUnit();
    ApplySettings();
    resize(960, 540);
}

// A std::thread destroyed while joinable ends the program, so the worker is joined here. With
// `tell` false, SaveOrTell returns before it would ask the host for its language.
TrendWindow::~TrendWindow()
{
    // The main window's end: no box any more, the file still.
    FinishCsv(false);
}

QString TrendWindow::Text(TrendWindowText text) const
{
    return QString::fromLatin1(TrendWindowTextFor(text, host_.Language()));
}

void TrendWindow::ApplyLanguage()
{
    setWindowTitle(Text(TrendWindowText::Caption));
    spanLabel_->setText(Text(TrendWindowText::SpanLabel) + ":");
    for (std::size_t i = 0; i < std::size(SpanTexts); ++i)
        spanBox_->setItemText(static_cast<int>(i), Text(SpanTexts[i]));
    spanBox_->setAccessibleName(Text(TrendWindowText::SpanLabel));
    pauseButton_->setText(Text(plot_->Paused() ? TrendWindowText::Resume : TrendWindowText::Pause));
    csvButton_->setText(Text(TrendWindowText::ExportCsv));
    pngButton_->setText(Text(TrendWindowText::ExportPng));
    plot_->SetLanguage(host_.Language());
}

void TrendWindow::ApplyUnit()
{
    plot_->SetFahrenheit(host_.Fahrenheit());
}

void TrendWindow::ApplySettings()
{
    plot_->SetSettings(host_.Settings());
}

void TrendWindow::ReadingsChanged()
{
    // Neither repaints a plot that is hidden, nor one whose state is as it was.
    plot_->SetConnected(host_.Connected());
    // Passed on even while hidden or paused, so that the plot has the current levels when it is
    // next drawn.
    ApplySettings();
    // Nothing to draw for a window nobody sees, or a view that stands still.
    if (!isVisible() || isMinimized()) return;
    // Comes before the pause check: a screen reader is told of new readings even while the view
    // stands still.
    plot_->NoteNewReading();
    if (plot_->Paused()) return;
    plot_->update();
}

void TrendWindow::OnSpanChosen(int index)
{
    if (index < 0 || index > Everything) return;
    plot_->SetSpan(SpanMillis(static_cast<Span>(index)));
}

void TrendWindow::OnPause()
{
    plot_->SetPaused(!plot_->Paused());
    pauseButton_->setText(Text(plot_->Paused() ? TrendWindowText::Resume : TrendWindowText::Pause));
    LOG_I("Trend %s\n", plot_->Paused() ? "paused" : "resumed");
}

bool TrendWindow::ChooseFile(TrendWindowText title, TrendWindowText filter, const char* extension, std::string& path)
{
    FileDialogRequest request;
    request.save = true;
    request.title = Text(title);
    request.filter = Text(filter);
    request.defaultExtension = extension;
    request.proposedName = ProposedName(host_.Trend(), extension);
    return host_.ChooseFile(request, path, this);
}

void TrendWindow::SaveOrTell(const std::string& path, const std::string& bytes, bool tell)
{
    // Empty bytes mean the content could not be made: SaveFile is not called, and the reason is
    // then asked for without a path, as no write was tried.
    if (!bytes.empty() && SaveFile(path.c_str(), bytes)) {
        LOG_I("Trend saved: %s\n", path.c_str());
        return;
    }
    LOG_W("Trend not saved: %s\n", path.c_str());
    if (!tell) return;
    CurrentPrompts().MessageBox(
        this,
        WithSaveReason(QString::fromLatin1(FormMessageText(FormMessage::SaveFailed, host_.Language())),
                       bytes.empty() ? "" : path),
        QString::fromLatin1(FormMessageText(FormMessage::ErrorCaption, host_.Language())), PromptIcon::Error,
        PromptButtons::Ok);
}

void TrendWindow::OnExportCsv()
{
    // Assigning a new thread to one still joinable would end the program, so a second export is
    // refused until FinishCsv has joined the first.
    if (Exporting()) return;
    std::string path;
    if (!ChooseFile(TrendWindowText::CsvTitle, TrendWindowText::CsvFilter, "csv", path)) return;
    // What was kept when the file was chosen: the readings that arrive
    // meanwhile are the store's, not the worker's. Made whole in memory and
    // written as settings files are: a failed write leaves no half a file.
    csvPath_ = path;
    // Snapshot and unit are captured on the window's thread before the worker starts, so the
    // worker itself asks neither store nor host. csvBytes_ is the worker's until the join. The
    // queued call makes FinishCsv run in the window's event loop; called directly, the worker
    // would try to join itself.
    csvWorker_ = std::thread([this, snapshot = host_.Trend().Snapshot(), fahrenheit = host_.Fahrenheit()] {
        csvBytes_ = TrendCsv(snapshot, fahrenheit);
        QMetaObject::invokeMethod(
            this, [this] { FinishCsv(true); }, Qt::QueuedConnection);
    });
    csvButton_->setEnabled(false);
    setCursor(Qt::BusyCursor);
    LOG_I("Trend CSV of %zu readings being made\n", host_.Trend().Size());
}

void TrendWindow::FinishCsv(bool tell)
{
    // Called by the worker's word, or before: then its word finds nothing.
    if (!csvWorker_.joinable()) return;
    csvWorker_.join();
    // Moved out and cleared before saving: SaveOrTell may open a message box, and by then the
    // button is enabled and the members are free for another export.
    const std::string bytes = std::move(csvBytes_), path = std::move(csvPath_);
    csvBytes_.clear();
    csvPath_.clear();
    unsetCursor();
    csvButton_->setEnabled(true);
    SaveOrTell(path, bytes, tell);
}

void TrendWindow::OnExportPng()
{
    // Taken before the dialog, as the plot is shown now.
    const QImage image = plot_->Picture();
    std::string path;
    if (!ChooseFile(TrendWindowText::PngTitle, TrendWindowText::PngFilter, "png", path)) return;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A null image writes nothing into the buffer, and SaveOrTell reports empty bytes as a
    // failure.
    image.save(&buffer, "PNG");
    SaveOrTell(path, png.toStdString());
}

void TrendWindow::closeEvent(QCloseEvent* event)
{
    // Done before the base class handles the close, so that an error box still has its window as
    // parent. Blocks until the worker is finished.
    FinishCsv(true);
    QWidget::closeEvent(event);
}

void TrendWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
