/*
 * Checks how a dialog described in font-based units becomes real Qt widgets. The first tests pin
 * the font and its base units, because every pixel figure further down is derived from them. The
 * fixture then builds one sample template into a plain widget before each of its tests and looks
 * the results up by control id, comparing class, place, text, grouping and tab order with the
 * template. The last tests build a second template whose boxes are chosen just wide enough or just
 * too narrow, and expect the ids of those whose text is cut off.
 */
#include "app/DialogTemplate.h"
#include "app/CNumEdit.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <string>
#include <vector>

namespace {

// family() returns the name that was asked for, while QFontInfo reports the face the system really
// matched. Both are checked, since the pixel numbers in this file hold for the matched face.
TEST(DialogFont, IsEightPointShellDlgShownInLiberationSans)
{
    const QFont font = DialogFont();
    EXPECT_EQ(font.family(), "MS Shell Dlg");
    EXPECT_EQ(font.pointSize(), 8);
    EXPECT_EQ(QFontInfo(font).family(), "Liberation Sans");
}

// Liberation Sans at 8 pt (11 pixels at 96 dpi): the 52 letters advance 333
// pixels, 333 / 26 = 12, (12 + 1) / 2 = 6; ascent 10 plus descent 2 = 12.
TEST(DialogUnits, OfTheDialogFont)
{
    const DialogUnits units(DialogFont());
    // These two stop the test on failure, because the table below is worked out from 6 and 12 and
    // would otherwise add a string of misleading mismatches.
    ASSERT_EQ(units.BaseX(), 6);
    ASSERT_EQ(units.BaseY(), 12);

    // x * 6 / 4 and y * 12 / 8, halves rounded away from zero.
    struct Case {
        int units, x, y;
    };
    // With these base units both axes scale by 1.5, so x and y agree in each row. An odd count
    // lands on a half: 3 gives 4.5 and then 5, and -3 gives -4.5 and then -5, not -4.
    const Case cases[] = {
        {0, 0, 0},    {1, 2, 2},    {2, 3, 3},    {3, 5, 5},    {4, 6, 6},       {8, 12, 12},
        {13, 20, 20}, {14, 21, 21}, {-1, -2, -2}, {-3, -5, -5}, {222, 333, 333}, {380, 570, 570},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(units.X(c.units), c.x) << c.units;
        EXPECT_EQ(units.Y(c.units), c.y) << c.units;
    }
    // Position and size are converted each on its own.
    EXPECT_EQ(units.ToPixels(143, 108, 40, 14), QRect(215, 162, 60, 21));
    // Converting the far edge instead would give another size: the edge at 2 units is 3 pixels,
    // less the start at 2 leaves a width of 1. Converting the width by itself gives 1.5, rounded
    // to 2.
    EXPECT_EQ(units.ToPixels(1, 1, 1, 1), QRect(2, 2, 2, 2));
}

// The order of the entries matters: it sets the expected tab order, and a radio button with
// StyleGroup opens a group that the following one joins, so 15 and 16 belong together and 17 and
// 18 form a second group. Texts are Latin-1 bytes. The degree sign and the C are separate literals
// because C is a hex digit and would otherwise be read as part of the escape.
const DialogTemplate Sample{
    "Pr\xF8ve",
    150,
    90,
    {
        {10, ControlKind::ComboBox, nullptr, 5, 5, 60, 40, StyleDropDownList | StyleVScroll | StyleTabStop},
        {11, ControlKind::NumEdit, nullptr, 5, 20, 40, 14, StyleRightAlign | StyleSunken | StyleTabStop},
        {12, ControlKind::Edit, "abc", 50, 20, 40, 14, StyleBorder | StyleTabStop},
        {13, ControlKind::Label,
         "\xB0"
         "C",
         95, 22, 16, 8, StyleGroup},
        {14, ControlKind::GroupBox, "Enhed", 5, 38, 45, 35, StyleNone},
        {15, ControlKind::RadioButton, "Celsius", 8, 48, 40, 10, StyleAuto | StyleGroup},
        {16, ControlKind::RadioButton, "Fahrenheit", 8, 59, 40, 10, StyleAuto},
        {17, ControlKind::RadioButton, "A", 55, 48, 30, 10, StyleAuto | StyleGroup},
        {18, ControlKind::RadioButton, "B", 55, 59, 30, 10, StyleAuto},
        {19, ControlKind::CheckBox, nullptr, 90, 48, 16, 10, StyleAuto | StyleTabStop | StyleGroup},
        {20, ControlKind::PushButton, "Send\nsettings", 90, 60, 50, 24, StyleMultiLine | StyleTabStop},
        {21, ControlKind::PushButton, "Ok", 90, 5, 50, 14, StyleDefault | StyleTabStop},
        {22, ControlKind::ProgressBar, nullptr, 5, 76, 80, 8, StyleNone},
        {23, ControlKind::Picture, nullptr, 120, 22, 20, 20, StyleNone},
        {24, ControlKind::Label, "Midt", 5, 86, 80, 8, StyleCenter | StyleSunken},
    },
};

// The controls are children of the dialog member, which deletes them when the fixture goes. The
// map holds plain pointers to them and owns nothing.
class BuiltDialog : public testing::Test {
protected:
    void SetUp() override { controls = BuildDialog(&dialog, Sample); }

    // Gives null both for an unknown id and for a widget of another class, so a single null check
    // in a test covers a missing control and a wrong kind.
    template <class T>
    T* Control(int id)
    {
        auto found = controls.find(id);
        return found == controls.end() ? nullptr : qobject_cast<T*>(found->second);
    }

    QWidget dialog;
    std::map<int, QWidget*> controls;
    DialogUnits units{DialogFont()};
};

TEST_F(BuiltDialog, HasTheTemplatesSizeFontAndCaption)
{
    // 150 and 90 units times 1.5 give 225 and 135 pixels. Equal minimum and maximum sizes mean
    // that the user cannot resize the dialog.
    EXPECT_EQ(dialog.size(), QSize(225, 135));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.font(), DialogFont());
    EXPECT_EQ(dialog.windowTitle(), QString::fromLatin1("Pr\xF8ve"));
}

TEST_F(BuiltDialog, MakesEveryControlAsAChildOfTheDialogAtItsPlace)
{
    struct Expected {
        int id;
        const char* className;
    };
    // Same order as the entries of Sample, because the loop walks both with one index. The id
    // check inside the loop stops the test if the two lists drift apart.
    const Expected expected[] = {
        {10, "QComboBox"},    {11, "CNumEdit"},     {12, "QLineEdit"},    {13, "QLabel"},       {14, "QGroupBox"},
        {15, "QRadioButton"}, {16, "QRadioButton"}, {17, "QRadioButton"}, {18, "QRadioButton"}, {19, "QCheckBox"},
        {20, "QPushButton"},  {21, "QPushButton"},  {22, "QProgressBar"}, {23, "QLabel"},       {24, "QLabel"},
    };
    ASSERT_EQ(controls.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const ControlTemplate& t = Sample.controls[i];
        ASSERT_EQ(t.id, expected[i].id);
        // Indexing the map inserts a null pointer for an id that was not built, which the next
        // check catches before the widget is used.
        QWidget* widget = controls[t.id];
        ASSERT_NE(widget, nullptr) << t.id;
        // Compares the exact class name, whereas a qobject_cast would also accept a derived class,
        // and CNumEdit would then pass as a QLineEdit.
        EXPECT_STREQ(widget->metaObject()->className(), expected[i].className) << t.id;
        EXPECT_EQ(widget->objectName(), QStringLiteral("ctl%1").arg(t.id));
        EXPECT_EQ(widget->parentWidget(), &dialog) << t.id;
        // A combo box is left out because its height in the template is not the height of the
        // widget; the next test covers it.
        if (t.kind != ControlKind::ComboBox) {
            EXPECT_EQ(widget->geometry(), units.ToPixels(t.x, t.y, t.width, t.height)) << t.id;
        }
    }
}

TEST_F(BuiltDialog, DropDownListIsAsHighAsItsClosedBox)
{
    auto* combo = Control<QComboBox>(10);
    ASSERT_NE(combo, nullptr);
    EXPECT_FALSE(combo->isEditable());
    // The template's 40 units, 60 pixels, are not used as the height of the closed box. Position
    // and width do come from the template, and the height is the one the widget itself asks for.
    EXPECT_EQ(combo->geometry(), QRect(units.X(5), units.Y(5), units.X(60), combo->sizeHint().height()));
    EXPECT_LT(combo->height(), units.Y(40));
}

TEST_F(BuiltDialog, EditsAndLabelsTakeTheirTextsAndAlignment)
{
    auto* number = Control<CNumEdit>(11);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->ControlId(), 11);
    // The mask drops the vertical part of the alignment, which a line edit also carries and which
    // the template does not set here.
    EXPECT_EQ(number->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_TRUE(number->hasFrame());

    auto* edit = Control<QLineEdit>(12);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "abc");
    EXPECT_EQ(edit->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    EXPECT_TRUE(edit->hasFrame());

    auto* unit = Control<QLabel>(13);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->text(), QString::fromLatin1("\xB0"
                                                "C"));
    // A QLabel centres its text vertically by default, so AlignTop shows that the builder sets the
    // alignment itself, even for a label without an alignment style.
    EXPECT_EQ(unit->alignment(), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_EQ(unit->frameShape(), QFrame::NoFrame);

    auto* centred = Control<QLabel>(24);
    ASSERT_NE(centred, nullptr);
    EXPECT_EQ(centred->alignment(), Qt::AlignHCenter | Qt::AlignTop);
    EXPECT_EQ(centred->frameShadow(), QFrame::Sunken);

    auto* picture = Control<QLabel>(23);
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(picture->text().isEmpty());

    auto* bar = Control<QProgressBar>(22);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_FALSE(bar->isTextVisible());
}

TEST_F(BuiltDialog, GroupBoxOnlyFramesItsNeighbours)
{
    auto* box = Control<QGroupBox>(14);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title(), "Enhed");
    // The radio buttons 15 and 16 lie inside this box on screen but are its siblings, so their
    // coordinates stay relative to the dialog. The box must therefore let mouse events through and
    // take no focus, or it could get in the way of the controls in its area.
    EXPECT_TRUE(box->findChildren<QWidget*>().isEmpty());
    EXPECT_TRUE(box->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(box->focusPolicy(), Qt::NoFocus);
}

TEST_F(BuiltDialog, RadioButtonsExcludeEachOtherOnlyWithinTheirGroup)
{
    QRadioButton* celsius = Control<QRadioButton>(15);
    QRadioButton* fahrenheit = Control<QRadioButton>(16);
    QRadioButton* a = Control<QRadioButton>(17);
    QRadioButton* b = Control<QRadioButton>(18);
    ASSERT_TRUE(celsius && fahrenheit && a && b);
    // Qt makes ungrouped radio buttons with one parent exclude each other, and these four share
    // the dialog as parent. Without separate button groups, choosing A would clear Celsius.
    ASSERT_NE(celsius->group(), nullptr);
    EXPECT_EQ(celsius->group(), fahrenheit->group());
    EXPECT_EQ(a->group(), b->group());
    EXPECT_NE(celsius->group(), a->group());
    // The id within the button group is the control id, so a handler can tell from the group which
    // control was chosen.
    EXPECT_EQ(celsius->group()->id(fahrenheit), 16);

    // One choice is made in each group first. Changing the first group must then leave A checked,
    // and changing the second must leave Fahrenheit checked.
    celsius->click();
    a->click();
    EXPECT_TRUE(celsius->isChecked());
    EXPECT_TRUE(a->isChecked());
    fahrenheit->click();
    EXPECT_FALSE(celsius->isChecked());
    EXPECT_TRUE(fahrenheit->isChecked());
    EXPECT_TRUE(a->isChecked());
    b->click();
    EXPECT_FALSE(a->isChecked());
    EXPECT_TRUE(fahrenheit->isChecked());
}

TEST_F(BuiltDialog, ButtonTextWithLineFeedShowsTwoLines)
{
    auto* twoLines = Control<QPushButton>(20);
    auto* oneLine = Control<QPushButton>(21);
    ASSERT_TRUE(twoLines && oneLine);
    EXPECT_EQ(twoLines->text(), "Send\nsettings");
    const QFontMetrics metrics(dialog.font());
    // Compares two buttons rather than a fixed height, so that the style's margins cancel out and
    // the extra text line remains.
    EXPECT_GE(twoLines->sizeHint().height() - oneLine->sizeHint().height(), metrics.lineSpacing());
    EXPECT_TRUE(oneLine->isDefault());
    EXPECT_FALSE(twoLines->isDefault());
}

TEST_F(BuiltDialog, TabOrderFollowsTheTemplate)
{
    std::vector<std::string> order;
    // The focus chain is a ring that also runs through widgets Tab does not stop at, so the walk
    // starts at the first control and collects those with tab focus until it is back. The limit of
    // 50 ends a walk that keeps finding stops without returning.
    QWidget* widget = controls[10];
    do {
        if (widget->focusPolicy() & Qt::TabFocus) order.push_back(widget->objectName().toStdString());
        widget = widget->nextInFocusChain();
    } while (widget != controls[10] && order.size() < 50);
    // The radio buttons 15 to 18 have no StyleTabStop in the template and are still expected here.
    // Labels, the group box, the picture and the progress bar are not.
    const std::vector<std::string> expected{"ctl10", "ctl11", "ctl12", "ctl15", "ctl16",
                                            "ctl17", "ctl18", "ctl19", "ctl20", "ctl21"};
    EXPECT_EQ(order, expected);
}

// The narrowest width, in dialog units, that holds `text` in a label.
int LabelUnitsFor(const char* text)
{
    // Searches upwards because several unit counts must be tried against the rounding: a text of
    // 100 pixels needs 67 units, since 66 give 99 and 67 give 100.5, rounded to 101.
    const DialogUnits units(DialogFont());
    const int pixels = QFontMetrics(DialogFont()).horizontalAdvance(QString::fromLatin1(text));
    int width = 0;
    while (units.X(width) < pixels) ++width;
    return width;
}

TEST(ClippedControls, FindsTheControlsWhoseTextDoesNotFit)
{
    // Measured at run time, so that controls 3 and 4 stand on either side of the limit: this width
    // just holds the text, and one unit less does not.
    const int exact = LabelUnitsFor("Justerings offset [Jto]");
    const DialogTemplate clipping{
        "Clip",
        220,
        200,
        {
            {1, ControlKind::Label, "Justerings offset [Jto]", 5, 5, 109, 8, StyleNone},
            {2, ControlKind::Label, "Justerings offset [Jto]", 5, 15, 40, 8, StyleNone},
            {3, ControlKind::Label, "Justerings offset [Jto]", 5, 25, exact, 8, StyleNone},
            {4, ControlKind::Label, "Justerings offset [Jto]", 5, 35, exact - 1, 8, StyleNone},
            {5, ControlKind::Label, "two\nlines", 5, 45, 40, 8, StyleNone},
            {6, ControlKind::Label, "two\nlines", 5, 55, 40, 16, StyleNone},
            // The style wants 80 pixels for any push button; the text fits in 75.
            {7, ControlKind::PushButton, "Ok", 5, 75, 50, 14, StyleNone},
            {8, ControlKind::PushButton, "Opdater firmware", 60, 75, 30, 14, StyleNone},
            {9, ControlKind::PushButton, "Send\nsettings", 100, 75, 40, 14, StyleMultiLine},
            {10, ControlKind::CheckBox, "Fahrenheit", 5, 95, 63, 10, StyleAuto},
            {11, ControlKind::CheckBox, "Fahrenheit", 5, 105, 30, 10, StyleAuto},
            {12, ControlKind::CheckBox, nullptr, 5, 115, 16, 10, StyleAuto},
            {13, ControlKind::RadioButton, "Celsius", 5, 125, 62, 10, StyleAuto},
            {14, ControlKind::RadioButton, "Celsius", 5, 135, 20, 10, StyleAuto},
            {15, ControlKind::GroupBox, "Kalibrering", 5, 145, 208, 43, StyleNone},
            {16, ControlKind::GroupBox, "Kalibrering", 5, 145, 25, 43, StyleNone},
            {17, ControlKind::Edit, "a text far too long for the edit", 100, 5, 10, 14, StyleNone},
        },
    };
    QWidget dialog;
    const std::map<int, QWidget*> controls = BuildDialog(&dialog, clipping);
    // Control 5 is 12 pixels high, room for one line of two, while 6 has 24 and fits. Button 9 is
    // 21 pixels high and too low for its two lines. The empty check box 12 and the edit 17, whose
    // text is far too long for it, are not reported.
    EXPECT_EQ(ClippedControls(controls, clipping), (std::vector<int>{2, 4, 5, 8, 9, 11, 14, 16}));
}

TEST(ClippedControls, SkipsIdsWithoutAWidget)
{
    // The text would not fit in 5 units, about 8 pixels, so an empty result can come only from the
    // missing widget.
    const DialogTemplate one{"", 50, 20, {{1, ControlKind::Label, "much too long for it", 0, 0, 5, 8, StyleNone}}};
    EXPECT_TRUE(ClippedControls({}, one).empty());
}

} // namespace
