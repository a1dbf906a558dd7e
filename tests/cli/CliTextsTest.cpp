// The command-line tool's own texts: every one has a text in both languages,
// so a row left empty cannot go unnoticed until a rare path prints it.
#include <gtest/gtest.h>

#include "cli/CliContext.h"

namespace {

TEST(CliTexts, EveryTextInBothLanguages)
{
    for (int language : {LanguageDanish, LanguageEnglish}) {
        for (int i = 0; i < static_cast<int>(CliText::Count); ++i) {
            const char* text = CliTextFor(static_cast<CliText>(i), language);
            EXPECT_TRUE(text && *text) << "text " << i << ", language " << language;
        }
    }
}

} // namespace
