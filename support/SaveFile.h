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
bool SaveFile(const char* path, const std::string& bytes);
