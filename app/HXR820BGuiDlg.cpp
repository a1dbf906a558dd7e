#include "app/HXR820BGuiDlg.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>

#include "app/CCurrentDlg.h"
#include "app/CNumEdit.h"
#include "app/CReportDlg.h"
#include "app/DialogTemplate.h"
#include "app/Icons.h"
#include "app/NameEdit.h"
#include "app/Prompts.h"
#include "app/TrendWindow.h"
#include "app/WindowUpdate.h"
#include "form/CurrentCalibration.h"
#include "form/FormTexts.h"
#include "form/PlainFormView.h"
#include "support/Log.h"
#include "support/NumberText.h"
#include "support/SaveFile.h"
#include "support/Version.h"

namespace {

// A sensor's name as a file name to propose: what a file name cannot hold
// (a folder separator, control characters) becomes a dash, and a name that
// would be a folder of its own ("." or "..") proposes nothing.
QString FileNameFor(const QString& name)
{
    QString file;
    for (QChar c : name) file += (c == '/' || c.unicode() < 0x20 || c.unicode() == 0x7F) ? QChar('-') : c;
    file = file.trimmed();
    return file == "." || file == ".." ? QString() : file;
}

// What a user does to a window, as opposed to what it paints or is told.
bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::InputMethod:
        return true;
    default:
        return false;
    }
}

} // namespace

CHXR820BGuiDlg::CHXR820BGuiDlg(bool burnMode, const std::string& burnFile, bool currentCalibEnabled, QWidget* parent)
    : QDialog(parent), m_currentCalibEnabled(currentCalibEnabled ? 1 : 0), m_burnMode(burnMode ? 1 : 0),
      m_burnFile(burnFile)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    controls_ = BuildDialog(this, MainWindowTemplate());
    setFixedSize(size());
    setWindowIcon(WindowIcon());

    // Status bar along the bottom edge: identity a quarter of the width,
    // firmware, temperature and current sharing the rest, then the icon.
    statusBar_ = new QStatusBar(this);
    statusBar_->setSizeGripEnabled(false);
    for (int pane = 0; pane < 4; ++pane) {
        panes_[pane] = new QLabel(statusBar_);
        statusBar_->addWidget(panes_[pane], pane == 0 ? 0 : 1);
    }
    panes_[PaneIdentity]->setFixedWidth(width() / 4);
    panes_[PaneIcon] = new QLabel(statusBar_);
    panes_[PaneIcon]->setFixedSize(16, 16);
    statusBar_->addPermanentWidget(panes_[PaneIcon]);
    int barHeight = statusBar_->sizeHint().height();
    statusBar_->setGeometry(0, height() - barHeight, width(), barHeight);
    noteLine_ = new QLabel(this);
    noteLine_->setIndent(statusBar_->style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, statusBar_));
    noteLine_->setWordWrap(true);
    noteLine_->hide();
    if (QScreen* shown = screen()) FitInto(shown->availableGeometry());

    if (m_burnMode) {
        setWindowTitle("----- BURN MODE -----");
    } else {
        setWindowTitle(QString("Brimvale HXR820B (%1)").arg(QString::fromLatin1(ProgramVersionDisplay())));
    }
    DrawPictures();

    auto* language = static_cast<QComboBox*>(Control(IdLanguageBox));
    language->addItem("Dansk", LanguageDanish);
    language->addItem("English", LanguageEnglish);
    language->setCurrentIndex(0);
    SetLanguage(language->itemData(0).toInt());
    connect(language, qOverload<int>(&QComboBox::currentIndexChanged), this, &CHXR820BGuiDlg::OnLanguageChanged);

    InitJtfRange(formView_);
    m_fahrenheit = 0;
    ApplyUnit();
    connect(static_cast<QRadioButton*>(Control(IdCelsius)), &QRadioButton::clicked, this,
            &CHXR820BGuiDlg::OnUnitClicked);
    connect(static_cast<QRadioButton*>(Control(IdFahrenheit)), &QRadioButton::clicked, this,
            &CHXR820BGuiDlg::OnUnitClicked);
    SetMode(ModeTransmitter);
    connect(static_cast<QCheckBox*>(Control(IdTransmitterMode)), &QCheckBox::clicked, this,
            &CHXR820BGuiDlg::OnTransmitterModeClicked);
    connect(static_cast<QCheckBox*>(Control(IdSwitchMode)), &QCheckBox::clicked, this,
            &CHXR820BGuiDlg::OnSwitchModeClicked);
    LimitNameField(static_cast<QLineEdit*>(Control(IdName)));
    connect(static_cast<QPushButton*>(Control(IdSend)), &QPushButton::clicked, this, &CHXR820BGuiDlg::OnSend);
    connect(static_cast<QPushButton*>(Control(IdCurrentCalibration)), &QPushButton::clicked, this,
            &CHXR820BGuiDlg::OnCurrentCalibration);
    connect(static_cast<QPushButton*>(Control(IdUpdateFirmware)), &QPushButton::clicked, this,
            &CHXR820BGuiDlg::OnUpdateFirmware);
    connect(static_cast<QPushButton*>(Control(IdSaveFile)), &QPushButton::clicked, this, &CHXR820BGuiDlg::OnSaveFile);
    connect(static_cast<QPushButton*>(Control(IdLoadFile)), &QPushButton::clicked, this, &CHXR820BGuiDlg::OnLoadFile);
    connect(static_cast<QPushButton*>(Control(IdReport)), &QPushButton::clicked, this, &CHXR820BGuiDlg::OnReport);
    connect(static_cast<QPushButton*>(Control(IdTrend)), &QPushButton::clicked, this, &CHXR820BGuiDlg::OnTrend);
    // Keys for the bottom row's buttons, changing none of their texts; a
    // button that is off (no sensor, an update running) takes none.
    const std::pair<QKeySequence, int> keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_S), IdSaveFile},  {QKeySequence(Qt::CTRL | Qt::Key_O), IdLoadFile},
        {QKeySequence(Qt::CTRL | Qt::Key_Return), IdSend}, {QKeySequence(Qt::CTRL | Qt::Key_Enter), IdSend},
        {QKeySequence(Qt::CTRL | Qt::Key_T), IdTrend},
    };
    for (const auto& [key, id] : keys) {
        auto* shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, this, [this, id = id] {
            auto* button = static_cast<QPushButton*>(Control(id));
            if (button->isEnabled() && button->isVisible()) button->click();
        });
    }
    burnModeUpdate = [this] { OnUpdateFirmware(); };
    // Enter does nothing in this window: no button stands in as the default
    // one (Qt would make "Send" the default and click it on Enter in any
    // field). A focused button still takes Enter (eventFilter).
    for (auto& [id, control] : controls_)
        if (auto* button = qobject_cast<QPushButton*>(control)) button->setAutoDefault(false);

    m_firmwareButtonUnlocked = 0;
    Control(IdUpdateFirmware)->setEnabled(false);
    m_bootloaderPresent = 0;
    m_sensorFilter = SensorFilter();
    m_bootloaderFilter = BootloaderFilter();
    SetDeviceFilter(m_sensorFilter);
    Disconnect();
    qApp->installEventFilter(this);
    timer102_.setInterval(SupervisionPeriodMs);
    connect(&timer102_, &QTimer::timeout, this, [this] { OnTimer(SupervisionTimerId); });
    timer102_.start();
}

CHXR820BGuiDlg::~CHXR820BGuiDlg()
{
    timer102_.stop();
    // Before the store it plots goes.
    delete trendWindow_;
    qApp->removeEventFilter(this);
    m_connection.reset();
}

void CHXR820BGuiDlg::FitInto(const QRect& available)
{
    // Room for the window's frame and title bar, which the window manager adds.
    const QSize room = available.size() - QSize(16, 48);
    const QSize full = size();
    if (scroll_ || (full.width() <= room.width() && full.height() <= room.height())) return;

    // Too big for the screen (a laptop at 150 %): the form scrolls above the
    // status bar, which stays in view. At 100 % nothing of this happens.
    const int barHeight = statusBar_->height();
    auto* content = new QWidget;
    int contentHeight = full.height() - barHeight;
    const QObjectList children = this->children();
    for (QObject* child : children) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget == statusBar_ || widget == noteLine_ || widget->isWindow()) continue;
        const bool hidden = widget->isHidden();
        const QRect geometry = widget->geometry();
        widget->setParent(content);
        widget->setGeometry(geometry);
        if (!hidden) widget->show();
        // The lowest control whole, with a little room under it.
        contentHeight = std::max(contentHeight, geometry.bottom() + 3);
    }
    content->setFixedSize(full.width(), contentHeight);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidget(content);
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    int w = full.width();
    int h = full.height();
    if (h > room.height()) {
        h = room.height();
        w += bar;
    }
    if (w > room.width()) {
        w = room.width();
        h = std::min(h + bar, room.height());
    }
    setFixedSize(w, h);
    scroll_->setGeometry(0, 0, w, h - barHeight);
    statusBar_->setGeometry(0, h - barHeight, w, barHeight);
}

void CHXR820BGuiDlg::DrawPictures()
{
    const qreal ratio = devicePixelRatioF();
    if (auto* banner = qobject_cast<QLabel*>(Control(IdBanner))) banner->setPixmap(BannerPixmap(banner->size(), ratio));
    panes_[PaneIcon]->setPixmap(paneConnected_ ? ConnectedIcon(ratio) : NotConnectedIcon(ratio));
}

void CHXR820BGuiDlg::showEvent(QShowEvent* event)
{
    // The screen, and with it the pixel ratio, is known for sure once shown.
    DrawPictures();
    QDialog::showEvent(event);
}

void CHXR820BGuiDlg::hideEvent(QHideEvent* event)
{
    // The trend window is a window of its own, which Qt leaves open when its
    // parent closes.
    if (trendWindow_ && !event->spontaneous()) trendWindow_->close();
    QDialog::hideEvent(event);
}

QWidget* CHXR820BGuiDlg::Control(int id) const
{
    return FindControl(controls_, id);
}

CNumEdit* CHXR820BGuiDlg::NumEdit(int id) const
{
    return qobject_cast<CNumEdit*>(Control(id));
}

// ------------------------------------------------------------ texts and unit

void CHXR820BGuiDlg::SetLanguage(int language)
{
    LOG_I("Language %i -> %i\n", m_language, language);
    m_language = language;
    if (!KnownLanguage(language)) return;
    qtTranslations_.Use(language);
    for (const ControlText& text : LanguageTexts()) {
        QString shown = QString::fromLatin1(ControlTextFor(text.id, language));
        QWidget* control = Control(text.id);
        if (auto* group = qobject_cast<QGroupBox*>(control))
            group->setTitle(shown);
        else if (auto* label = qobject_cast<QLabel*>(control))
            label->setText(shown);
        else if (auto* button = qobject_cast<QPushButton*>(control))
            button->setText(shown);
    }
    TieLabels(controls_, {{IdJtoLabel, IdJto},
                          {IdJtfLabel, IdJtf},
                          {IdTransmitterModeLabel, IdTransmitterMode},
                          {IdTt1Label, IdTt1},
                          {IdTt2Label, IdTt2},
                          {IdSwitchModeLabel, IdSwitchMode},
                          {IdSwitchInvLabel, IdSwitchInv},
                          {IdStLabel, IdSt},
                          {IdHtLabel, IdHt},
                          {IdNameLabel, IdName}});
    // The language box and the unit buttons are named by their frames.
    if (auto* group = qobject_cast<QGroupBox*>(Control(IdLanguageGroup)))
        Control(IdLanguageBox)->setAccessibleName(group->title());
    NameTemperatureFields();
    NameConnectionIcon();
    if (trendWindow_) trendWindow_->ApplyLanguage();
}

void CHXR820BGuiDlg::NameTemperatureFields()
{
    // A screen reader reads the label, not the unit beside the field.
    const std::pair<int, int> fields[] = {
        {IdJtoLabel, IdJto}, {IdTt1Label, IdTt1}, {IdTt2Label, IdTt2}, {IdStLabel, IdSt}, {IdHtLabel, IdHt}};
    const QString unit = static_cast<QLabel*>(Control(IdJtoUnit))->text();
    for (const auto& [label, field] : fields)
        Control(field)->setAccessibleName(static_cast<QLabel*>(Control(label))->text() + ", " + unit);
}

void CHXR820BGuiDlg::NameConnectionIcon()
{
    // The icon alone says whether a unit is connected; its name says it too.
    panes_[PaneIcon]->setAccessibleName(Text(paneConnected_ ? FormMessage::Connected : FormMessage::NotConnected));
}

void CHXR820BGuiDlg::OnLanguageChanged()
{
    auto* box = static_cast<QComboBox*>(Control(IdLanguageBox));
    int index = box->currentIndex();
    if (index < 0) {
        box->setCurrentIndex(0);
        index = 0;
    }
    int language = box->itemData(index).toInt();
    if (language != m_language) SetLanguage(language);
}

void CHXR820BGuiDlg::OnUnitClicked()
{
    int fahrenheit = static_cast<QRadioButton*>(Control(IdCelsius))->isChecked() ? 0 : 1;
    if (fahrenheit == m_fahrenheit) return;
    m_fahrenheit = fahrenheit;
    ApplyUnit();
}

void CHXR820BGuiDlg::ApplyUnit()
{
    static_cast<QRadioButton*>(Control(IdCelsius))->setChecked(m_fahrenheit == 0);
    static_cast<QRadioButton*>(Control(IdFahrenheit))->setChecked(m_fahrenheit != 0);
    LOG_I("Unit set to %s\n", m_fahrenheit ? "fahrenheit" : "celsius");
    QString unit = QString::fromLatin1(m_fahrenheit ? "\xB0"
                                                      "F"
                                                    : "\xB0"
                                                      "C");
    for (int id : {IdJtoUnit, IdHtUnit, IdStUnit, IdTt1Unit, IdTt2Unit})
        static_cast<QLabel*>(Control(id))->setText(unit);
    ConvertFields(formView_, m_fahrenheit != 0);
    NameTemperatureFields();
    if (trendWindow_) trendWindow_->ApplyUnit();
}

void CHXR820BGuiDlg::ApplyUnit(bool fahrenheit)
{
    // The edited form keeps the unit it shows, as it keeps its fields.
    if (keepEditedForm_) return;
    m_fahrenheit = fahrenheit ? 1 : 0;
    ApplyUnit();
}

// ------------------------------------------------------------------- form

void CHXR820BGuiDlg::FillForm()
{
    // Called with the record just read from the sensor, in its unit.
    sensorSettings_ = m_settings;
    sensorSettingsKnown_ = true;
    if (keepEditedForm_) return;
    ::FillForm(formView_, m_settings, m_fahrenheit != 0);
}

bool CHXR820BGuiDlg::FormHasUnsentEdits()
{
    if (!sensorSettingsKnown_) return false;
    const bool fahrenheit = (sensorSettings_.Flags & FlagFahrenheit) != 0;
    if (fahrenheit != (m_fahrenheit != 0)) return true;
    // The sensor's record as the form would show it, compared by value: a
    // field typed as "20" where it showed "20.0" is no edit.
    PlainSettingsForm held;
    held.ChangeUnit(fahrenheit);
    ::FillForm(held.view, sensorSettings_, fahrenheit);
    for (int id : {IdJto, IdJtf, IdTt1, IdTt2, IdSt, IdHt}) {
        NumField& field = formView_.Field(id);
        if (!field.IsValid() || field.GetScaled() != held.view.Field(id).GetScaled()) return true;
    }
    for (int id : {IdTransmitterMode, IdSwitchMode, IdSwitchInv})
        if (formView_.Checked(id) != held.view.Checked(id)) return true;
    return formView_.NameText() != held.view.NameText();
}

bool CHXR820BGuiDlg::ValidateForm()
{
    FormProblem problem = ::ValidateForm(formView_);
    if (!problem) return true;
    if (problem.kind == FormProblem::Field) {
        ShowFieldError(problem.labelId);
    } else {
        CurrentPrompts().MessageBox(this, QString::fromLatin1(ProblemText(formView_, problem, m_language).c_str()),
                                    QString::fromLatin1(FormMessageText(FormMessage::ErrorCaption, m_language)),
                                    PromptIcon::Warning, PromptButtons::Ok);
    }
    return false;
}

void CHXR820BGuiDlg::ShowFieldError(int labelId)
{
    if (!Control(labelId)) return;
    FormProblem problem;
    problem.kind = FormProblem::Field;
    problem.labelId = labelId;
    // The message as it stands, then what to type instead.
    std::string text = ProblemText(formView_, problem, m_language);
    if (const std::string detail = ProblemDetail(formView_, problem, m_language); !detail.empty())
        text += "\n" + detail;
    CurrentPrompts().MessageBox(this, QString::fromLatin1(text.c_str()),
                                QString::fromLatin1(FormMessageText(FormMessage::ErrorCaption, m_language)),
                                PromptIcon::Warning, PromptButtons::Ok);
    // Back to the field, its text selected, to type it anew.
    if (auto* edit = qobject_cast<QLineEdit*>(Control(ProblemField(problem)))) {
        edit->setFocus();
        edit->selectAll();
    }
}

void CHXR820BGuiDlg::ShowCommunicationError()
{
    CurrentPrompts().MessageBox(this,
                                QString::fromLatin1(FormMessageText(FormMessage::CommunicationFailed, m_language)),
                                QString::fromLatin1(FormMessageText(FormMessage::ErrorCaption, m_language)),
                                PromptIcon::Error, PromptButtons::Ok);
}

void CHXR820BGuiDlg::SetMode(std::uint8_t mode)
{
    ::SetMode(formView_, m_settings, mode);
    if (trendWindow_) trendWindow_->ApplySettings();
}

void CHXR820BGuiDlg::EnableForm(bool enable)
{
    EnableFlags flags;
    flags.firmwareButtonUnlocked = m_firmwareButtonUnlocked != 0;
    flags.bootloaderPresent = m_bootloaderPresent != 0;
    flags.currentCalibEnabled = m_currentCalibEnabled != 0;
    ::EnableForm(formView_, enable, flags);
}

void CHXR820BGuiDlg::OnSend()
{
    if (!ValidateForm()) return;
    WriteSettings(formView_, m_fahrenheit != 0, m_settings);
    SetSettings(*this, m_settings);
    GetSettings(*this, m_settings);
}

void CHXR820BGuiDlg::OnCurrentCalibration()
{
    if (!GetCalibration(*this, m_calibration)) return;
    // The supervision goes on under the dialog and may meanwhile connect
    // another unit: this unit's calibration must not be written into it.
    const UnitIdentity unit = ConnectedUnit();
    CurrentCalibParams params = CurrentCalibParamsFrom(m_settings, m_calibration, m_language);
    CCurrentDlg dialog(&params, this);
    if (dialog.exec() != QDialog::Accepted) return;
    if (!StillTheUnit(unit)) return;
    ApplyCurrentCalibParams(params, formView_, m_settings, m_calibration);
    // The settings go as last read, with only the mode and the constant
    // current changed: unsent edits of the form stay behind.
    SetCalibration(*this, m_calibration);
    SetSettings(*this, m_settings);
    // Still connected: the sensor took the record as it went.
    if (m_connection) sensorSettings_ = m_settings;
}

void CHXR820BGuiDlg::OnReport()
{
    if (!m_connection) return;
    CReportDlg dialog(*this);
    dialog.exec();
}

void CHXR820BGuiDlg::OnTrend()
{
    if (!trendWindow_) {
        trendWindow_ = new TrendWindow(*this);
        LOG_I("Trend window opened\n");
    }
    trendWindow_->show();
    trendWindow_->raise();
    trendWindow_->activateWindow();
}

TrendWindow* CHXR820BGuiDlg::OpenTrendWindow() const
{
    return trendWindow_;
}

std::int64_t CHXR820BGuiDlg::SystemMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------- firmware update

void CHXR820BGuiDlg::OnUpdateFirmware()
{
    WindowUpdate::Run(*this);
}

// ---------------------------------------------------------- settings files

bool CHXR820BGuiDlg::ChooseFile(const FileDialogRequest& request, std::string& path, QWidget* parent)
{
    // Browsing must not move the process's current folder.
    QString saved = QDir::currentPath();
    QString chosen;
    bool confirmed = CurrentPrompts().FileDialog(parent ? parent : this, request, chosen);
    QDir::setCurrent(saved);
    if (!confirmed) return false;
    path = QFile::encodeName(chosen).toStdString();
    return true;
}

void CHXR820BGuiDlg::OnSaveFile()
{
    if (!ValidateForm()) return;
    // The file holds the form as it was checked: the supervision goes on
    // under the dialog and may refill the form from another unit meanwhile.
    const std::string text = SettingsFileText(formView_, m_fahrenheit != 0);
    FileDialogRequest request;
    request.save = true;
    request.title = Text(FormMessage::SaveSettingsTitle);
    request.filter = Text(FormMessage::SettingsFilter);
    request.defaultExtension = "xml";
    request.proposedName = FileNameFor(static_cast<QLineEdit*>(Control(IdName))->text());
    std::string path;
    if (!ChooseFile(request, path)) return;
    if (text.empty() || !SaveFile(path.c_str(), text))
        CurrentPrompts().MessageBox(this, WithSaveReason(Text(FormMessage::SaveFailed), text.empty() ? "" : path),
                                    Text(FormMessage::ErrorCaption), PromptIcon::Error, PromptButtons::Ok);
}

void CHXR820BGuiDlg::OnLoadFile()
{
    FileDialogRequest request;
    request.title = Text(FormMessage::LoadSettingsTitle);
    request.filter = Text(FormMessage::SettingsFilter);
    request.defaultExtension = "xml";
    std::string path;
    if (!ChooseFile(request, path)) return;
    if (!ApplySettingsFile(path.c_str())) {
        // The file and why: the system's reason, or that it holds no settings.
        const QString reason = SettingsReadReason().empty() ? Text(FormMessage::NotASettingsFile)
                                                            : QString::fromLocal8Bit(SettingsReadReason());
        CurrentPrompts().MessageBox(this,
                                    Text(FormMessage::LoadFailed) + "\n" + QString::fromLocal8Bit(path) + ": " + reason,
                                    Text(FormMessage::ErrorCaption), PromptIcon::Error, PromptButtons::Ok);
    }
}

UnitIdentity CHXR820BGuiDlg::ConnectedUnit() const
{
    UnitIdentity unit;
    if (!m_connection) return unit;
    unit.present = true;
    unit.serial = m_connection->serial;
    unit.deviceId = statusDeviceId_;
    return unit;
}

bool CHXR820BGuiDlg::StillTheUnit(const UnitIdentity& before)
{
    const UnitIdentity now = ConnectedUnit();
    if (now == before) return true;
    if (!now.present) {
        LOG_W("Sensor gone while a dialog was open\n");
        ShowCommunicationError();
        return false;
    }
    LOG_W("Sensor changed while a dialog was open: %s -> %s\n", before.present ? before.serial.c_str() : "-",
          now.serial.c_str());
    auto name = [](const UnitIdentity& unit) {
        if (!unit.present) return QString("-");
        char id[16];
        std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(unit.deviceId));
        return QString::fromLatin1(unit.serial.c_str()) + " (ID " + id + ")";
    };
    CurrentPrompts().MessageBox(this, Text(FormMessage::SensorChanged).arg(name(before), name(now)),
                                Text(FormMessage::ErrorCaption), PromptIcon::Error, PromptButtons::Ok);
    return false;
}

bool CHXR820BGuiDlg::ApplySettingsFile(const char* path)
{
    return ::ApplySettingsFile(path, *this);
}

// ---------------------------------------------------------- the connection

void CHXR820BGuiDlg::SetPaneText(int pane, const std::string& text)
{
    if (pane < 0 || pane > PaneCurrent) return;
    // A leading TAB centres the text in its pane.
    bool centred = !text.empty() && text[0] == '\t';
    panes_[pane]->setAlignment(centred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    panes_[pane]->setText(QString::fromLatin1(centred ? text.substr(1).c_str() : text.c_str()));
}

QString CHXR820BGuiDlg::PaneText(int pane) const
{
    return pane >= 0 && pane <= PaneCurrent ? panes_[pane]->text() : QString();
}

QString CHXR820BGuiDlg::NoteLineText() const
{
    return noteLine_->isHidden() ? QString() : noteLine_->text();
}

void CHXR820BGuiDlg::ShowBurnNotice(const QString& text)
{
    if (text == burnNotice_) return;
    burnNotice_ = text;
    LayOutNoteLine();
}

void CHXR820BGuiDlg::ShowConstantCurrent(const QString& text)
{
    if (text == constantCurrentNote_) return;
    constantCurrentNote_ = text;
    LayOutNoteLine();
}

void CHXR820BGuiDlg::LayOutNoteLine()
{
    QStringList lines;
    for (const QString& line : {burnNotice_, constantCurrentNote_})
        if (!line.isEmpty()) lines << line;
    const QString text = lines.join('\n');
    const int before = noteLine_->isHidden() ? 0 : noteLine_->height();
    noteLine_->setText(text);
    const int after = text.isEmpty() ? 0 : noteLine_->heightForWidth(width()) + 4;
    // The line comes between the form and the panes: the window grows by it,
    // or, where the form scrolls already, the form's view shrinks.
    const int grow = after - before;
    if (scroll_)
        scroll_->resize(scroll_->width(), scroll_->height() - grow);
    else
        setFixedSize(width(), height() + grow);
    const int barTop = height() - statusBar_->height();
    statusBar_->move(0, barTop);
    noteLine_->setGeometry(0, barTop - after, width(), after);
    noteLine_->setVisible(!text.isEmpty());
}

void CHXR820BGuiDlg::Disconnect()
{
    // A short loss of the unit must not throw away what the user typed.
    leftWithEdits_.reset();
    if (m_connection && sensorSettingsKnown_ && FormHasUnsentEdits()) {
        leftWithEdits_ = ConnectedUnit();
        QWidget* focused = QApplication::focusWidget();
        leftFocus_ = focused && isAncestorOf(focused) ? focused : nullptr;
    }
    for (int pane = PaneIdentity; pane <= PaneCurrent; ++pane) SetPaneText(pane, "");
    ShowConstantCurrent({});
    panes_[PaneIcon]->setPixmap(NotConnectedIcon(devicePixelRatioF()));
    paneConnected_ = false;
    NameConnectionIcon();
    statusDeviceId_ = 0;
    sensorSettingsKnown_ = false;
    LOG_I("No Connection\n");
    if (m_connection) {
        CloseDevice(m_connection.get());
        m_connection.reset();
        trend_.AddGap(trendClock());
        if (trendWindow_) trendWindow_->ReadingsChanged();
    }
    EnableForm(false);
}

// ------------------------------------------------------------ supervision

void CHXR820BGuiDlg::ShowStatus()
{
    StatusReply status;
    if (!GetStatus(*this, status)) return;
    statusDeviceId_ = status.DeviceId;
    StatusTexts texts = StatusPaneTexts(status, m_fahrenheit != 0);
    SetPaneText(PaneIdentity, texts.identity);
    SetPaneText(PaneFirmware, texts.firmware);
    SetPaneText(PaneTemperature, texts.temperature);
    SetPaneText(PaneCurrent, texts.current);
    // What the unit holds, not what the mode boxes show before a send.
    const bool constantCurrent = sensorSettingsKnown_ && sensorSettings_.Mode == ModeConstantCurrent;
    ShowConstantCurrent(constantCurrent
                            ? Text(FormMessage::ConstantCurrentStatus)
                                  .arg(QString::fromStdString(FixedText(sensorSettings_.ConstantCurrent / 1000.0, 3)))
                            : QString());
    panes_[PaneIcon]->setPixmap(ConnectedIcon(devicePixelRatioF()));
    paneConnected_ = true;
    NameConnectionIcon();
    // The trend takes the reading the status bar shows: no extra exchange.
    trend_.Add(trendClock(), status, m_connection->serial);
    if (sensorSettingsKnown_) trend_.NoteSettings(sensorSettings_);
    if (trendWindow_) trendWindow_->ReadingsChanged();
}

void CHXR820BGuiDlg::OnTimer(int id)
{
    if (id != SupervisionTimerId) return;
    supervision_.Tick();
}

// --------------------------------------------------------------- keyboard

void CHXR820BGuiDlg::ToggleFirmwareButton()
{
    m_firmwareButtonUnlocked = !m_firmwareButtonUnlocked;
    Control(IdUpdateFirmware)->setEnabled(m_firmwareButtonUnlocked && (m_bootloaderPresent || m_connection));
}

bool CHXR820BGuiDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Keys for this window are looked at before any of its controls sees them.
    auto* widget = qobject_cast<QWidget*>(watched);
    const bool mine = widget && (widget == this || isAncestorOf(widget));
    // While an update runs, the window paints but takes no input: nothing in
    // it may start another flow or use the transport under the worker.
    if (mine && updateRunning_ && IsUserInput(event->type())) {
        // Also keeps a shortcut from firing in place of the eaten key.
        if (event->type() == QEvent::ShortcutOverride) event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        if (mine) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape) return true;
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                auto* button = qobject_cast<QPushButton*>(widget);
                if (button && button->isEnabled() && !key->isAutoRepeat()) button->click();
                return true;
            }
            Qt::KeyboardModifiers held = QApplication::queryKeyboardModifiers() | key->modifiers();
            if (key->key() == UnlockKey && (held & Qt::ControlModifier) && (held & Qt::ShiftModifier)) {
                ToggleFirmwareButton();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CHXR820BGuiDlg::reject()
{
    // The close box, the system menu and SIGTERM end up here: during an
    // update the window waits for the worker and closes afterwards.
    if (updateRunning_) {
        closePending_ = true;
        return;
    }
    QDialog::reject();
}

bool CHXR820BGuiDlg::event(QEvent* event)
{
    // Help requests show nothing.
    if (event->type() == QEvent::WhatsThis || event->type() == QEvent::EnterWhatsThisMode) return true;
    return QDialog::event(event);
}
