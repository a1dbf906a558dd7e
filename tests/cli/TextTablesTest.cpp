// Every text table of the front ends, row by row: the Danish and the English
// text of a row take the same numbered placeholders, so whichever language
// is shown gets every argument and none too many, and no printf conversion
// is left that the formatter would show as it stands.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cli/CliContext.h"
#include "form/FormTexts.h"
#include "report/ReportContent.h"

namespace {

struct Table {
    const char* name;
    int rows;
    std::function<const char*(int row, int language)> text;
};

template <typename Id>
Table EnumTable(const char* name, const char* (*lookup)(Id, int))
{
    return {name, static_cast<int>(Id::Count),
            [lookup](int row, int language) { return lookup(static_cast<Id>(row), language); }};
}

std::vector<Table> AllTables()
{
    return {
        {"control texts", static_cast<int>(LanguageTexts().size()),
         [](int row, int language) {
             const ControlText& text = LanguageTexts()[static_cast<std::size_t>(row)];
             return language == LanguageDanish ? text.danish : text.english;
         }},
        EnumTable<FormMessage>("FormMessage", FormMessageText),
        EnumTable<CalibrationText>("CalibrationText", CalibrationTextFor),
        EnumTable<ReportDialogText>("ReportDialogText", ReportDialogTextFor),
        EnumTable<TrendWindowText>("TrendWindowText", TrendWindowTextFor),
        EnumTable<CliText>("CliText", CliTextFor),
        EnumTable<ReportText>("ReportText", ReportTextFor),
    };
}

// The placeholders %1 ... %9 of `text`; `stray` gets every other use of a
// percent sign but "%%" and a percent standing as a word ("50 %").
std::set<int> Placeholders(const std::string& text, std::vector<std::string>& stray)
{
    std::set<int> found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        const char next = i + 1 < text.size() ? text[i + 1] : ' ';
        if (next >= '1' && next <= '9') {
            found.insert(next - '0');
            ++i;
        } else if (next == '%') {
            ++i;
        } else if (next != ' ' && next != '\n') {
            stray.push_back(text.substr(i, 4));
        }
    }
    return found;
}

TEST(TextTables, BothLanguagesTakeTheSamePlaceholders)
{
    int filled = 0;
    for (const Table& table : AllTables()) {
        ASSERT_GT(table.rows, 0) << table.name;
        for (int row = 0; row < table.rows; ++row) {
            const std::string danish = table.text(row, LanguageDanish);
            const std::string english = table.text(row, LanguageEnglish);
            std::vector<std::string> stray;
            const std::set<int> inDanish = Placeholders(danish, stray);
            const std::set<int> inEnglish = Placeholders(english, stray);
            EXPECT_EQ(inDanish, inEnglish)
                << table.name << " row " << row << ": \"" << danish << "\" / \"" << english << "\"";
            // %1 to %n with none skipped: a gap is an argument no language shows.
            if (!inEnglish.empty()) {
                EXPECT_EQ(*inEnglish.rbegin(), static_cast<int>(inEnglish.size()))
                    << table.name << " row " << row << ": \"" << english << "\"";
                ++filled;
            }
            for (const std::string& s : stray)
                ADD_FAILURE() << table.name << " row " << row << " has a printf conversion or a stray %: \"" << s
                              << "\"";
        }
    }
    // The check is only worth something over tables that have placeholders.
    EXPECT_GT(filled, 30);
}

// The scanner itself, on rows as they must not be.
TEST(TextTables, ScannerSeesWhatWouldGoWrong)
{
    struct Case {
        const char* text;
        std::set<int> placeholders;
        std::size_t strays;
    } cases[] = {
        {"Burnt %1, failed %2", {1, 2}, 0},
        {"sudo adduser %2 %1", {1, 2}, 0},
        {"Updating firmware: %1 % - do not unplug", {1}, 0},
        {"100%% done", {}, 0},
        {"Burnt %d, failed %d", {}, 2},
        {"Saved to %s", {}, 1},
        {"failed (%08X)", {}, 1},
        {"(attempt %u of %1)", {1}, 1},
        {"trailing %", {}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> stray;
        EXPECT_EQ(Placeholders(c.text, stray), c.placeholders) << c.text;
        EXPECT_EQ(stray.size(), c.strays) << c.text;
    }
}

} // namespace
