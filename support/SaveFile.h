// Writing a whole file to a path the way a user means it: a regular file is
// replaced only once the new one is complete, links are followed, devices and
// pipes are written as they are. Used for settings files and firmware images.
#pragma once

#include <string>

// Writes `bytes` to `path`, following links. A regular file is replaced: the
// bytes go to a new file in the same folder first, which replaces it only
// once it is completely on disk, so a write that fails (a full disk, a lost
// folder) leaves an earlier file as it was; owner, group and mode carry
// over. Where that cannot be (a folder that takes no new file, an owner this
// user cannot give a file to, a file with other names) the file is written
// in place. A device, pipe or socket is written as it is (a pipe nobody
// reads fails at once); a folder is refused. False on any failure (the
// reason is logged).
[[nodiscard]] bool SaveFile(const char* path, const std::string& bytes);

// Writes `bytes` to a new file in `folder` named `stem` + `extension`, or,
// when that name is taken, `stem-2` + `extension`, `stem-3` ..., so that no
// file already there is replaced, also while other programs save into the
// same folder at once. The file is written beside first and appears under
// its name only once it is complete, with the permissions of a new file.
// True with `saved` holding its path; false on any failure (logged).
[[nodiscard]] bool SaveNewFile(const std::string& folder, const std::string& stem, const std::string& extension,
                               const std::string& bytes, std::string& saved);

// Why the last SaveFile or SaveNewFile on this thread failed, as the system
// says it ("No such file or directory", "Permission denied", "No space left
// on device", "Is a directory", ...); empty after one that did not.
const std::string& SaveFileReason();
