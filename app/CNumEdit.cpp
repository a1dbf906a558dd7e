#include "app/CNumEdit.h"

#include <QPalette>

CNumEdit::CNumEdit(int controlId, QWidget* parent) : QLineEdit(parent), controlId_(controlId)
{
    // Texts are Latin-1 bytes; a character Latin-1 cannot hold turns into
    // '?', which the field rejects like any other stray character.
    // The field's own texts come back through textChanged unchanged and
    // are not written again.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        std::string bytes = text.toLatin1().toStdString();
        if (bytes != field_.Text()) field_.SetText(bytes);
    });
    field_.onTextSet = [this](const std::string& text) {
        setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    };
    field_.onAccepted = [this](std::int32_t value) { emit NumEditChanged(controlId_, value); };

    // A disabled field still shows its number in the window's colours, so
    // a greyed-out form stays readable.
    QPalette colours = palette();
    colours.setColor(QPalette::Disabled, QPalette::Base, colours.color(QPalette::Active, QPalette::Base));
    colours.setColor(QPalette::Disabled, QPalette::Text, colours.color(QPalette::Active, QPalette::Text));
    setPalette(colours);
}
