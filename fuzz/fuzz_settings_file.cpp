// Arbitrary bytes applied to the form as a settings file. Besides finding
// crashes it checks the form's rule for refusals: a refused file changes at
// most the unit, the mode and a leading run of the six fields (in their
// order, after the mode), never the inversion or the name; a file taken
// changes them all.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "form/PlainFormView.h"
#include "form/SettingsFile.h"

namespace {

constexpr int FieldIds[] = {IdJto, IdJtf, IdTt1, IdTt2, IdSt, IdHt};

// A text no file can produce: texts reach the form through C strings.
const std::string Untouched("\0untouched", 10);

void Check(bool holds)
{
    if (!holds) std::abort();
}

// The unit comes first and converts every field; the marks are put back
// after it, so that only the file's own texts count as changes.
class MarkedForm : public PlainSettingsForm {
public:
    MarkedForm()
    {
        Mark();
        view.SetNameText(Untouched);
        view.SetChecked(IdSwitchInv, true);
    }
    void ChangeUnit(bool toFahrenheit) override
    {
        Check(unitChanges++ == 0 && modeChanges == 0);
        PlainSettingsForm::ChangeUnit(toFahrenheit);
        Mark();
    }
    void ChangeMode(std::uint8_t mode) override
    {
        ++modeChanges;
        PlainSettingsForm::ChangeMode(mode);
    }
    int unitChanges = 0;
    int modeChanges = 0;

private:
    void Mark()
    {
        for (int id : FieldIds) view.Field(id).SetText(Untouched);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MarkedForm form;

    const bool taken = ApplySettingsBuffer(reinterpret_cast<const char*>(data), size, form);

    int changed = 0;
    while (changed < 6 && form.view.Field(FieldIds[changed]).Text() != Untouched) ++changed;
    for (int i = changed; i < 6; ++i) Check(form.view.Field(FieldIds[i]).Text() == Untouched);
    Check(changed == 0 || form.modeChanges == 1);
    if (taken) {
        Check(changed == 6);
        Check(form.view.NameText() != Untouched);
        Check(form.settings.Mode <= ModeConstantCurrent);
    } else {
        Check(changed < 6);
        Check(form.view.NameText() == Untouched);
        Check(form.view.Checked(IdSwitchInv));
    }
    return 0;
}
