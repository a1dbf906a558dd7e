// Progress on standard error: a bar fitted to the terminal, or plain lines.
#pragma once

#include <functional>
#include <ostream>
#include <string>

// `line` (UTF-8) cut to fit a terminal `columns` wide, one column short of
// it, so the cursor never wraps; unchanged when `columns` is 0 (unknown).
std::string FitToColumns(const std::string& line, int columns);

// A progress bar on a terminal, fitted to its width; plain lines at every
// tenth otherwise.
class Progress {
public:
    Progress(std::ostream& out, bool terminal, std::string label, std::function<int()> columns = nullptr);
    ~Progress() { Finish(); }
    void Update(unsigned percent);
    // A new label (a retry), shown with the next update whatever its value.
    void SetLabel(std::string label);
    void Finish();

private:
    std::ostream& out_;
    bool terminal_;
    std::string label_;
    std::function<int()> columns_;
    int shown_ = -1;
    bool finished_ = false;
};
