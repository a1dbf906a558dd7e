#include "app/NameEdit.h"

#include <QLineEdit>

#include <algorithm>
#include <memory>

#include "form/SettingsForm.h"

void LimitNameField(QLineEdit* edit)
{
    struct State {
        QString previous; // the text before the edit being looked at
        bool skipChange = false;
    };
    auto state = std::make_shared<State>();
    QObject::connect(edit, &QLineEdit::textChanged, edit, [state](const QString& text) {
        // After a refused edit the line edit still reports the refused text
        // once more; the text shown is the restored one.
        if (state->skipChange) {
            state->skipChange = false;
            return;
        }
        state->previous = text;
    });
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, state](const QString& text) {
        const QString& previous = state->previous;
        bool latin1 = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
        bool grew = text.size() > previous.size();
        if (latin1 && !(grew && text.size() > NameFieldLimit)) return;
        QString restore = previous;
        int cursor = edit->cursorPosition() - static_cast<int>(text.size() - previous.size());
        // The edit put text[start, end) where previous[start, size - kept)
        // stood; the cursor ends after what came in, the rest is unchanged.
        const qsizetype end = std::clamp<qsizetype>(edit->cursorPosition(), 0, text.size());
        const qsizetype kept = text.size() - end;
        if (latin1 && kept <= previous.size() && text.right(kept) == previous.right(kept)) {
            qsizetype start = 0;
            const qsizetype most = std::min(end, previous.size() - kept);
            while (start < most && text[start] == previous[start]) ++start;
            // What fits beside the rest of the previous text is kept; when
            // nothing fits, the edit is refused whole (a replaced selection
            // stays too).
            const qsizetype room = NameFieldLimit - (start + kept);
            if (room > 0) {
                const QString inserted = text.mid(start, end - start).left(room);
                restore = previous.left(start) + inserted + previous.right(kept);
                cursor = static_cast<int>(start + inserted.size());
            }
        }
        edit->setText(restore);
        edit->setCursorPosition(std::clamp(cursor, 0, static_cast<int>(restore.size())));
        state->skipChange = true;
    });
}
