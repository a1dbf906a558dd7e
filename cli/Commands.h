// The subcommands, one cli/Cmd*.cpp each.
#pragma once

#include <string>
#include <vector>

struct CliContext;
struct ParsedArgs;

// `args` are those after the subcommand's name, global options taken out;
// each gives back the exit code.
[[nodiscard]] int CmdList(CliContext& context, const std::vector<std::string>& args);
[[nodiscard]] int CmdStatus(CliContext& context, const std::vector<std::string>& args);
[[nodiscard]] int CmdRead(CliContext& context, const std::vector<std::string>& args);
[[nodiscard]] int CmdWrite(CliContext& context, const std::vector<std::string>& args);
[[nodiscard]] int CmdCalibrate(CliContext& context, const std::vector<std::string>& args);
[[nodiscard]] int CmdBurn(CliContext& context, const std::vector<std::string>& args);
[[nodiscard]] int CmdDoctor(CliContext& context, const std::vector<std::string>& args);
[[nodiscard]] int CmdReport(CliContext& context, const std::vector<std::string>& args);
[[nodiscard]] int CmdProvision(CliContext& context, const std::vector<std::string>& args);
[[nodiscard]] int CmdHistory(CliContext& context, const std::vector<std::string>& args);
[[nodiscard]] int CmdRecord(CliContext& context, const std::vector<std::string>& args);
// record export, with record's options parsed (cli/CmdRecordExport.cpp).
[[nodiscard]] int RecordExport(CliContext& context, const ParsedArgs& parsed);
