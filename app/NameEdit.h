// The main window's name field: the user types at most ten characters, and
// only what Latin-1 holds. A longer name set by the program (read from a
// sensor or a file) stays whole; the user may still shorten it. A paste that
// does not fit keeps the part that does, as a length-limited edit control
// does.
#pragma once

class QLineEdit;

// Puts that rule on `edit`, the plain line edit the control table makes for
// the field.
void LimitNameField(QLineEdit* edit);
