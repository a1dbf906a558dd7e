/*
 * Keeps at most one Qt translator installed, its lifetime tied to the window being Danish.
 */
#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

#include <utility>

#include "form/FormTexts.h"
#include "support/Log.h"

void QtTranslations::Use(int language)
{
    if (language != LanguageDanish) {
        translator_.reset(); // its destructor takes it out of the application
        return;
    }
    // A failed load leaves this null, so the next switch to Danish tries again.
    if (translator_) return;
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_da"), folder)) {
        if (!std::exchange(missingTold_, true))
            LOG_W("Qt's Danish texts not found in %s\n", folder.toLocal8Bit().constData());
        return;
    }
    // Qt keeps only the pointer; moving the unique_ptr into the member leaves that address valid.
    QCoreApplication::installTranslator(translator.get());
    translator_ = std::move(translator);
}

QtTranslations::~QtTranslations() = default;
