// Qt's own texts (the buttons of its boxes, its file and print dialogs) in
// the window's language: Debian's Qt translations, installed into the
// application while the window speaks Danish, removed for English.
#pragma once

#include <QTranslator>

#include <memory>

class QtTranslations {
public:
    // Takes `language` (the window's: 0 Danish, 1 English) at once: a Qt
    // dialog opened from now on speaks it. Where the translations are not
    // installed, Qt's dialogs stay English (logged once).
    void Use(int language);
    ~QtTranslations();

private:
    std::unique_ptr<QTranslator> translator_;
    bool missingTold_ = false;
};
