// The subcommands, one cli/Cmd*.cpp each.
#pragma once

#include <string>
#include <vector>

struct CliContext;

// `args` are those after the subcommand's name, global options taken out;
// each gives back the exit code.
int CmdList(CliContext& context, const std::vector<std::string>& args);
int CmdStatus(CliContext& context, const std::vector<std::string>& args);
int CmdRead(CliContext& context, const std::vector<std::string>& args);
int CmdWrite(CliContext& context, const std::vector<std::string>& args);
int CmdCalibrate(CliContext& context, const std::vector<std::string>& args);
int CmdBurn(CliContext& context, const std::vector<std::string>& args);
int CmdDoctor(CliContext& context, const std::vector<std::string>& args);
int CmdReport(CliContext& context, const std::vector<std::string>& args);
int CmdProvision(CliContext& context, const std::vector<std::string>& args);
