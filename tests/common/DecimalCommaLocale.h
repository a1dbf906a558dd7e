// Switches the C library to a locale whose decimal point is a comma (Danish,
// else German or French) for the life of the object, and back afterwards.
#pragma once

#include <clocale>
#include <string>

class DecimalCommaLocale {
public:
    DecimalCommaLocale()
    {
        const char* current = std::setlocale(LC_ALL, nullptr);
        previous_ = current ? current : "C";
        for (const char* name : {"da_DK.UTF-8", "da_DK.utf8", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
            if (std::setlocale(LC_ALL, name)) {
                name_ = name;
                return;
            }
        }
    }
    ~DecimalCommaLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    // False when no such locale is installed (the test then skips).
    bool Active() const { return !name_.empty(); }
    const std::string& Name() const { return name_; }

private:
    std::string previous_;
    std::string name_;
};

// In a test: installs the locale or skips with the reason.
// NOLINTNEXTLINE(bugprone-macro-parentheses): `var` is the name it declares
#define HXR_DECIMAL_COMMA_LOCALE(var)                                                                                  \
    DecimalCommaLocale var;                                                                                            \
    if (!var.Active()) GTEST_SKIP() << "no decimal-comma locale installed (scripts/bootstrap generates da_DK.UTF-8)"
