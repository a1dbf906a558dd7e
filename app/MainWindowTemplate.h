// The main window's control table (resource 102): every control of the form
// with its id, kind, Danish text, place and style, in tab order.
#pragma once

struct DialogTemplate;

// The template of the main window (resource 102).
const DialogTemplate& MainWindowTemplate();
