// The launch arguments: the choice of server or local mode, and the command
// of local mode.
#ifndef SNAPWELL_CORE_LAUNCH_ARGS_H_
#define SNAPWELL_CORE_LAUNCH_ARGS_H_

#include <optional>
#include <string>
#include <vector>

#include <QJsonObject>

namespace snapwell {

struct LaunchChoice {
  // The fields of the last qualifying argument; empty in server mode.
  std::vector<std::string> fields;
  // The lines the launch writes to the system log, in order.
  std::vector<std::string> logLines;

  bool localMode() const { return !fields.empty(); }
};

// Reads the launch arguments (the program path first). An argument selects
// local mode when it splits at "," into at least ten fields and field 0 is
// exactly "startfromlocal"; the last such argument wins.
LaunchChoice ParseLaunchArguments(const std::vector<std::string>& args);

// The command of local mode: the parameter file's JSON object (empty when
// the file could not be read or holds no object), with "DataSavePath" and the
// six integer fields of the argument put over it.
QJsonObject BuildLocalCommand(const std::vector<std::string>& fields,
                              const std::optional<std::string>& parameterFile);

}  // namespace snapwell

#endif  // SNAPWELL_CORE_LAUNCH_ARGS_H_
