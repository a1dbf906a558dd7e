// Dialogs built from tables of controls laid out in dialog units, converted
// to pixels from the dialog font's metrics as Windows does: a horizontal unit
// is a quarter of the font's average character width, a vertical unit an
// eighth of its height.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

#include <map>
#include <vector>

class QWidget;

enum class ControlKind {
    ComboBox,
    Edit,
    NumEdit,
    PushButton,
    Label,
    GroupBox,
    Picture,
    RadioButton,
    CheckBox,
    ProgressBar
};

enum ControlStyle : unsigned {
    StyleNone = 0,
    StyleTabStop = 1u << 0,
    StyleRightAlign = 1u << 1,
    StyleMultiLine = 1u << 2,
    StyleSunken = 1u << 3, // sunken client edge
    StyleBorder = 1u << 4, // thin border
    StyleAutoScroll = 1u << 5,
    StyleDropDownList = 1u << 6,
    StyleVScroll = 1u << 7,
    StyleAuto = 1u << 8,     // automatic check box or radio button
    StyleGroup = 1u << 9,    // starts a group
    StyleDefault = 1u << 10, // default push button
    StyleCenter = 1u << 11,  // centred static text
};

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;        // Latin-1; nullptr or "" for none
    int x, y, width, height; // dialog units
    unsigned style;
};

struct DialogTemplate {
    const char* caption;                   // Latin-1
    int width, height;                     // dialog units
    std::vector<ControlTemplate> controls; // in tab order
};

// The dialog font: "MS Shell Dlg" 8 pt, mapped to a metric-compatible font.
QFont DialogFont();

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    int BaseX() const { return baseX_; } // average character width, pixels
    int BaseY() const { return baseY_; } // character height, pixels
    int X(int units) const;
    int Y(int units) const;
    QRect ToPixels(int x, int y, int width, int height) const;

private:
    int baseX_;
    int baseY_;
};

// Makes `dialog` the template's size (its client area) with the dialog
// font, creates its controls as children with their texts and styles, sets
// the tab order as listed, and returns them by id. NumEdit controls are
// CNumEdit; Picture controls are QLabel.
std::map<int, QWidget*> BuildDialog(QWidget* dialog, const DialogTemplate& dialogTemplate);
// The control of `controls` with this id, nullptr if none.
[[nodiscard]] QWidget* FindControl(const std::map<int, QWidget*>& controls, int id);

// Ties each label to the field it names (label id, field id): the label's
// buddy, and the field's accessible name is the label's text, so a screen
// reader announces the field by it. Call again after the texts change.
struct LabelFor {
    int label;
    int field;
};
void TieLabels(const std::map<int, QWidget*>& controls, const std::vector<LabelFor>& pairs);

// Controls whose text does not fit the size the template gives them, for the
// clipping check: their ids.
std::vector<int> ClippedControls(const std::map<int, QWidget*>& controls, const DialogTemplate& dialogTemplate);
