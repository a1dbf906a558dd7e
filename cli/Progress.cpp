// The progress bar.
#include "cli/Progress.h"

#include <algorithm>

#include "support/TextColumns.h"

namespace {

// The columns of a label, in the bar's int arithmetic.
int Columns(const std::string& utf8)
{
    return static_cast<int>(TextColumns(utf8));
}

} // namespace

std::string FitToColumns(const std::string& line, int columns)
{
    return columns <= 0 ? line : CutToColumns(line, static_cast<std::size_t>(columns - 1));
}

Progress::Progress(std::ostream& out, bool terminal, std::string label, std::function<int()> columns)
    : out_(out), terminal_(terminal), label_(std::move(label)), columns_(std::move(columns))
{}

void Progress::Update(unsigned percent)
{
    if (finished_) return;
    if (percent > 100) percent = 100;
    const int step = terminal_ ? static_cast<int>(percent) : static_cast<int>(percent / 10 * 10);
    if (step == shown_) return;
    shown_ = step;
    if (terminal_) {
        constexpr int Width = 30;
        constexpr int Least = 10; // the bar's width before the label gives way
        const int columns = columns_ ? columns_() : 0;
        const std::string tail = "] " + std::to_string(percent) + '%';
        std::string label = label_ + ' ';
        int width = Width;
        if (columns > 0) {
            // On a narrow terminal the bar shrinks first, then the label is
            // cut: the percentage stays in sight while there is room for it.
            const int room = columns - 1 - 1 - static_cast<int>(tail.size()); // the label's and the bar's
            if (Columns(label) > room - Least)
                label = CutToColumns(label, static_cast<std::size_t>(std::max(room - Least, 0)));
            width = std::clamp(room - Columns(label), 0, Width);
        }
        const int filled = static_cast<int>(percent) * width / 100;
        const std::string line = label + '[' + std::string(filled, '#') + std::string(width - filled, '.') + tail;
        out_ << '\r' << FitToColumns(line, columns) << "\x1B[K" << std::flush;
    } else {
        out_ << label_ << ' ' << step << "%\n" << std::flush;
    }
}

void Progress::SetLabel(std::string label)
{
    if (label == label_) return;
    label_ = std::move(label);
    shown_ = -1;
}

void Progress::Finish()
{
    if (finished_) return;
    finished_ = true;
    if (terminal_ && shown_ >= 0) out_ << '\n' << std::flush;
}
