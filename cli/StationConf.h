// The station's own defaults, so that a station PC set up once needs no
// options on every command line: the record, the station's name and the
// operator, from ~/.config/hxr820b/station.conf (XDG_CONFIG_HOME honoured),
// then /etc/hxr820b/station.conf. A line is "KEY = VALUE" (spaces around
// either are dropped); blank lines and lines starting with '#' are left
// alone. A key the user's file gives is taken from there, the others from
// the system's; an option on the command line wins over both.
#pragma once

#include <string>
#include <string_view>

#include "cli/CliError.h"

struct CliContext;

struct StationConf {
    std::string record;
    std::string station;
    std::string operatorName;
};

// The two files, the user's first. Tests put them elsewhere; empty paths
// go back to the real places.
std::string UserStationConfPath();
std::string SystemStationConfPath();
void SetStationConfPaths(std::string user, std::string system);

// Reads `text`, the file at `path`, into the keys of `conf` it does not
// hold yet. False with `reason` in `language` naming file and line for a
// line that is not KEY = VALUE, an unknown key, a key given twice, or a
// value that is not one line of text (UTF-8).
[[nodiscard]] bool ParseStationConf(std::string_view text, const std::string& path, int language, StationConf& conf,
                                    std::string& reason);

// Both files (a missing one is none); false with the reason in English and
// the context's language when one cannot be read or holds a bad line.
[[nodiscard]] bool LoadStationConf(const CliContext& context, StationConf& conf, CliMessage& reason);
