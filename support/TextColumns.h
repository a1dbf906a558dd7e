// The columns UTF-8 text takes on a terminal, and padding and cutting by
// them: a table lines up whatever its cells hold, where padding by bytes
// would set every cell after "Kælder" one column short.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The columns `utf8` takes: one for each character, none for a combining
// mark or a zero-width one (it goes with the character before it), two for
// a wide one (CJK, most emoji), and one for each byte that is not UTF-8 (a
// terminal shows it as U+FFFD).
std::size_t TextColumns(std::string_view utf8);

// `utf8` with spaces after it up to `columns`; as it is when it takes that
// many already (a cell is never cut to fit, as std::setw does not cut).
std::string PadToColumns(std::string_view utf8, std::size_t columns);

// The longest start of `utf8` that takes at most `columns`: no character is
// split, and the combining marks of the last one it keeps stay with it.
std::string CutToColumns(std::string_view utf8, std::size_t columns);
