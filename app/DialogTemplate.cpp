#include "app/DialogTemplate.h"

#include "app/CNumEdit.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QWidget>

#include <cstdint>

namespace {

// a * b / c rounded to the nearest integer, halves away from zero, as the
// system's MulDiv rounds when it maps dialog units.
int MulDiv(int a, int b, int c)
{
    std::int64_t product = static_cast<std::int64_t>(a) * b;
    std::int64_t half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

QString Latin1(const char* text)
{
    return text ? QString::fromLatin1(text) : QString();
}

// Sunken and bordered statics draw the frames of the system's SS_SUNKEN /
// WS_EX_CLIENTEDGE and WS_BORDER.
void SetStaticFrame(QLabel* label, unsigned style)
{
    if (style & StyleSunken)
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    else if (style & StyleBorder)
        label->setFrameStyle(QFrame::Box | QFrame::Plain);
}

QLabel* MakeLabel(QWidget* dialog, const ControlTemplate& control)
{
    auto* label = new QLabel(dialog);
    label->setTextFormat(Qt::PlainText);
    label->setText(Latin1(control.text));
    // Static text starts at the top of its rectangle.
    label->setAlignment(((control.style & StyleCenter) ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
    SetStaticFrame(label, control.style);
    return label;
}

QWidget* MakeEdit(QLineEdit* edit, const ControlTemplate& control)
{
    edit->setText(Latin1(control.text));
    edit->setFrame(true);
    if (control.style & StyleRightAlign) edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return edit;
}

QWidget* MakeControl(QWidget* dialog, const ControlTemplate& control)
{
    switch (control.kind) {
    case ControlKind::ComboBox: {
        auto* combo = new QComboBox(dialog);
        combo->setEditable(false);
        return combo;
    }
    case ControlKind::Edit:
        return MakeEdit(new QLineEdit(dialog), control);
    case ControlKind::NumEdit:
        return MakeEdit(new CNumEdit(control.id, dialog), control);
    case ControlKind::PushButton: {
        auto* button = new QPushButton(Latin1(control.text), dialog);
        if (control.style & StyleDefault) button->setDefault(true);
        return button;
    }
    case ControlKind::Label:
        return MakeLabel(dialog, control);
    case ControlKind::GroupBox: {
        auto* box = new QGroupBox(Latin1(control.text), dialog);
        box->setFocusPolicy(Qt::NoFocus);
        // Only a frame with a title: clicks reach the controls it surrounds
        // whatever their order.
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The title sits on the frame's top line, as in a Windows dialog,
        // rather than above it.
        box->setStyleSheet("QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.5em; }"
                           "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px; }");
        return box;
    }
    case ControlKind::Picture: {
        QLabel* picture = MakeLabel(dialog, control);
        picture->setText(QString());
        return picture;
    }
    case ControlKind::RadioButton:
        return new QRadioButton(Latin1(control.text), dialog);
    case ControlKind::CheckBox:
        return new QCheckBox(Latin1(control.text), dialog);
    case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(dialog);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        return bar;
    }
    }
    return nullptr;
}

// The room a text needs as the controls draw it: its widest line, and one
// font height per line at the font's line spacing.
QSize TextExtent(const QFontMetrics& metrics, const QString& text, int flags)
{
    const int lines = static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
    return QSize(metrics.size(flags, text).width(), metrics.height() + (lines - 1) * metrics.lineSpacing());
}

bool Within(const QSize& needed, const QRect& room)
{
    return needed.width() <= room.width() && needed.height() <= room.height();
}

// Whether the control's text fits the place its style draws it in, for a
// control of the template's size. The styles' preferred sizes (sizeHint)
// add minimums of their own (a push button at least 80 pixels wide, a line
// of leading under a label) that would flag controls whose text shows in
// full, so the text is measured against the text's own room.
bool TextFits(QWidget* widget, ControlKind kind, const QRect& rect)
{
    const QFontMetrics metrics = widget->fontMetrics();
    QStyle* style = widget->style();
    switch (kind) {
    case ControlKind::Label: {
        auto* label = static_cast<QLabel*>(widget);
        if (label->text().isEmpty()) return true;
        QRect room = rect.marginsRemoved(label->contentsMargins());
        // A framed label indents its text by half an 'x'.
        if (label->frameWidth() > 0 && label->indent() < 0)
            room.setWidth(room.width() - metrics.horizontalAdvance(QLatin1Char('x')) / 2);
        return Within(TextExtent(metrics, label->text(), 0), room);
    }
    case ControlKind::PushButton: {
        auto* button = static_cast<QPushButton*>(widget);
        if (button->text().isEmpty()) return true;
        QStyleOptionButton option;
        option.initFrom(button);
        option.rect = rect;
        option.text = button->text();
        const QRect room = style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        return Within(TextExtent(metrics, button->text(), Qt::TextShowMnemonic), room);
    }
    case ControlKind::CheckBox:
    case ControlKind::RadioButton: {
        auto* button = static_cast<QAbstractButton*>(widget);
        if (button->text().isEmpty()) return true;
        QStyleOptionButton option;
        option.initFrom(button);
        option.rect = rect;
        option.text = button->text();
        const QStyle::SubElement contents =
            kind == ControlKind::CheckBox ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents;
        const QRect room = style->subElementRect(contents, &option, button);
        return Within(TextExtent(metrics, button->text(), Qt::TextShowMnemonic), room);
    }
    case ControlKind::GroupBox: {
        // The box surrounds other controls; only its title can clip.
        auto* box = static_cast<QGroupBox*>(widget);
        if (box->title().isEmpty()) return true;
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.rect = rect;
        option.text = box->title();
        option.textAlignment = box->alignment();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect label = style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        return label.left() + metrics.size(Qt::TextShowMnemonic, box->title()).width() <= rect.width();
    }
    default:
        return true;
    }
}

} // namespace

QFont DialogFont()
{
    // Liberation Sans (fonts-liberation2) has the metrics of the dialog
    // font the layouts were made with.
    static const bool substituted = (QFont::insertSubstitution("MS Shell Dlg", "Liberation Sans"), true);
    (void)substituted;
    QFont font(QStringLiteral("MS Shell Dlg"));
    font.setPointSize(8);
    return font;
}

DialogUnits::DialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    baseX_ = (width / 26 + 1) / 2;
    baseY_ = metrics.height();
}

int DialogUnits::X(int units) const
{
    return MulDiv(units, baseX_, 4);
}

int DialogUnits::Y(int units) const
{
    return MulDiv(units, baseY_, 8);
}

// Position and size are mapped each on its own, as the system creates a
// template's controls.
QRect DialogUnits::ToPixels(int x, int y, int width, int height) const
{
    return QRect(X(x), Y(y), X(width), Y(height));
}

std::map<int, QWidget*> BuildDialog(QWidget* dialog, const DialogTemplate& dialogTemplate)
{
    const QFont font = DialogFont();
    const DialogUnits units(font);
    dialog->setFont(font);
    if (dialogTemplate.caption) dialog->setWindowTitle(Latin1(dialogTemplate.caption));
    dialog->setFixedSize(units.X(dialogTemplate.width), units.Y(dialogTemplate.height));

    std::map<int, QWidget*> controls;
    QWidget* previous = nullptr;
    QButtonGroup* radioGroup = nullptr;
    for (const ControlTemplate& control : dialogTemplate.controls) {
        // A group runs from a control marked as its start to the next one;
        // its radio buttons exclude each other and no others.
        if (control.style & StyleGroup) radioGroup = nullptr;
        QWidget* widget = MakeControl(dialog, control);
        if (!widget) continue;
        widget->setObjectName(QStringLiteral("ctl%1").arg(control.id));

        QRect rect = units.ToPixels(control.x, control.y, control.width, control.height);
        // A drop-down list's template height includes the open list; the
        // closed box is as high as its font makes it.
        if (control.kind == ControlKind::ComboBox) rect.setHeight(widget->sizeHint().height());
        widget->setGeometry(rect);

        if (control.kind == ControlKind::RadioButton) {
            if (!radioGroup) radioGroup = new QButtonGroup(dialog);
            radioGroup->addButton(static_cast<QRadioButton*>(widget), control.id);
        }
        if (widget->focusPolicy() & Qt::TabFocus) {
            if (previous) QWidget::setTabOrder(previous, widget);
            previous = widget;
        }
        controls[control.id] = widget;
    }
    return controls;
}

std::vector<int> ClippedControls(const std::map<int, QWidget*>& controls, const DialogTemplate& dialogTemplate)
{
    const DialogUnits units(DialogFont());
    std::vector<int> clipped;
    for (const ControlTemplate& control : dialogTemplate.controls) {
        auto found = controls.find(control.id);
        if (found == controls.end() || !found->second) continue;
        const QRect rect = units.ToPixels(0, 0, control.width, control.height);
        if (!TextFits(found->second, control.kind, rect)) clipped.push_back(control.id);
    }
    return clipped;
}

QWidget* FindControl(const std::map<int, QWidget*>& controls, int id)
{
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : it->second;
}

void TieLabels(const std::map<int, QWidget*>& controls, const std::vector<LabelFor>& pairs)
{
    for (const LabelFor& pair : pairs) {
        auto label = controls.find(pair.label);
        auto field = controls.find(pair.field);
        if (label == controls.end() || field == controls.end()) continue;
        auto* text = qobject_cast<QLabel*>(label->second);
        if (!text) continue;
        text->setBuddy(field->second);
        field->second->setAccessibleName(text->text());
    }
}
