/*
 * Drives a CNumEdit through keystrokes, setText and its own setters, and checks that the shown
 * text, the field behind it and the scaled value agree. A fresh control is built for each test
 * with id 1004 and one decimal, so the text "25" stands for the scaled value 250. Signals are
 * counted by spies, which separates text that merely changes from values reported under the
 * control's id.
 */
#include "app/CNumEdit.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>

#include <string>

namespace {

class NumEdit : public testing::Test {
protected:
    // The limits are in scaled units: -500 to 2500 at scale 10 accepts -50.0 to 250.0, so "250"
    // passes and "250.1" (2501) does not.
    void SetUp() override { edit.SetRange(-500, 2500, 10); }

    CNumEdit edit{1004};
    // Declared after the control because its initializer takes the control's address.
    QSignalSpy changed{&edit, &CNumEdit::NumEditChanged};
};

TEST_F(NumEdit, TypedTextReachesTheField)
{
    QTest::keyClicks(&edit, " 12.3");
    EXPECT_EQ(edit.Field().Text(), " 12.3");
    EXPECT_EQ(edit.GetScaled(), 123);

    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.Field().Text(), " 12.");
    EXPECT_EQ(edit.GetScaled(), 120);

    QTest::keyClicks(&edit, "x");
    EXPECT_FALSE(edit.IsValid());
    EXPECT_EQ(edit.GetScaled(), 120); // the last accepted value stays
}

TEST_F(NumEdit, TextsSetOnTheWidgetReachTheFieldAsLatin1)
{
    struct Case {
        QString shown;
        std::string field;
        bool valid;
    };
    // The byte 0xB0 fits Latin-1 and arrives unchanged, yet makes the text invalid.
    const Case cases[] = {
        {"250", "250", true},
        {"", "", false},
        {QString::fromLatin1("12\xB0"), "12\xB0", false},
        // Not Latin-1: it must not turn into a digit on the way.
        {QString("1") + QChar(0x20AC), "1?", false},
        {"-0.0", "-0.0", true},
    };
    for (const Case& c : cases) {
        edit.setText(c.shown);
        EXPECT_EQ(edit.Field().Text(), c.field) << c.shown.toStdString();
        EXPECT_EQ(edit.IsValid(), c.valid) << c.shown.toStdString();
    }
}

TEST_F(NumEdit, TextsTheFieldSetsAreShownOnce)
{
    QSignalSpy textChanged(&edit, &QLineEdit::textChanged);
    EXPECT_TRUE(edit.SetScaled(123));
    EXPECT_EQ(edit.text(), "12.3");
    EXPECT_EQ(textChanged.count(), 1);
    EXPECT_EQ(edit.Field().Text(), "12.3");

    // -12.25 at scale 10 is -122.5, and the half step is lost towards zero: -12.2, not -12.3.
    EXPECT_TRUE(edit.SetValue(-12.25f));
    EXPECT_EQ(edit.text(), "-12.2");
    EXPECT_EQ(textChanged.count(), 2);

    // At scale 100 the value -5 has a zero whole part, so the minus sign must be kept separately
    // from it.
    edit.SetRange(-1000, 1000, 100);
    EXPECT_TRUE(edit.SetScaled(-5));
    EXPECT_EQ(edit.text(), "-0.05");
}

TEST_F(NumEdit, EachAcceptedTextIsReportedWithTheControlId)
{
    edit.setText("25");
    EXPECT_TRUE(edit.IsValid());
    edit.setText("250.1");
    EXPECT_FALSE(edit.IsValid());
    EXPECT_EQ(edit.GetScaled(), 250);
    EXPECT_TRUE(edit.SetScaled(-500));

    ASSERT_EQ(changed.count(), 2); // the rejected text and GetScaled report nothing
    const int values[] = {250, -500};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(changed.at(i).at(0).toInt(), 1004);
        EXPECT_EQ(changed.at(i).at(1).toInt(), values[i]);
    }
}

TEST_F(NumEdit, TypingAloneReportsNothing)
{
    QTest::keyClicks(&edit, "12.3");
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(NumEdit, DisabledFieldKeepsTheWindowColours)
{
    const QPalette colours = edit.palette();
    EXPECT_EQ(colours.color(QPalette::Disabled, QPalette::Base), colours.color(QPalette::Active, QPalette::Base));
    EXPECT_EQ(colours.color(QPalette::Disabled, QPalette::Text), colours.color(QPalette::Active, QPalette::Text));

    // And on the screen: the inside of the field, number included, looks
    // the same enabled and disabled.
    edit.resize(80, 24);
    edit.setText("888.8");
    const QImage enabled = edit.grab().toImage();
    edit.setEnabled(false);
    const QImage disabled = edit.grab().toImage();
    // The margin of three pixels leaves the frame out of the comparison, as it may differ when
    // disabled.
    const QRect inside = edit.rect().adjusted(3, 3, -3, -3);
    EXPECT_EQ(enabled.copy(inside), disabled.copy(inside));
    EXPECT_EQ(disabled.pixelColor(inside.topLeft()), colours.color(QPalette::Active, QPalette::Base));
}

} // namespace
