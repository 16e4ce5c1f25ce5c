/*
 * Turns the launch arguments into a mode choice plus the log lines describing them, and turns the
 * chosen fields into the JSON command of local mode. ParseLaunchArguments yields the fields that
 * BuildLocalCommand lays over the parameter file's object, so parsing comes first.
 */
#include "Snapwell/core/launch_args.h"

#include <QJsonDocument>

#include "Snapwell/core/command.h"
#include "common/logger/format.h"
#include "common/strings.h"

namespace snapwell {

namespace {

constexpr std::string_view kMarker = "startfromlocal";

}  // namespace

LaunchChoice ParseLaunchArguments(const std::vector<std::string>& args) {
  LaunchChoice choice;
  choice.logLines.push_back(logger::Format("arguments.count:%d", args.size()));
  for (const std::string& arg : args) {
    choice.logLines.push_back("PARAMS:" + arg);
    // Only arguments holding the marker followed by a comma anywhere are split;
    // "xstartfromlocal,..." passes this filter, is split and logged, and is then rejected by the
    // field 0 check.
    if (arg.find(std::string(kMarker) + ",") == std::string::npos) continue;
    std::vector<std::string> fields = strings::Split(arg, ',');
    choice.logLines.push_back(logger::Format("splitArray.count:%d", fields.size()));
    // A later qualifying argument replaces an earlier one; a failing one leaves the earlier choice
    // in place.
    if (fields.size() >= 10 && fields[0] == kMarker) choice.fields = std::move(fields);
  }
  return choice;
}

QJsonObject BuildLocalCommand(const std::vector<std::string>& fields,
                              const std::optional<std::string>& parameterFile) {
  QJsonObject command;
  // With no file, "{}" parses to an empty object; text that is not a JSON object leaves the
  // command empty.
  QByteArray text = parameterFile ? QByteArray::fromStdString(*parameterFile) : QByteArray("{}");
  QJsonDocument doc = QJsonDocument::fromJson(text);
  if (doc.isObject()) command = doc.object();
  // Guards the reads of fields 2 and 4 to 9.
  if (fields.size() < 10) return command;
  command["DataSavePath"] = QString::fromStdString(fields[2]);
  static const char* const kIntegerKeys[] = {"HideCurrentWindow", "AutoCaptureFlag", "x", "y",
                                             "Width", "Height"};
  // Fields 4 to 9 map in order onto the six keys, overwriting any the file set; fields 1 and 3 are
  // unused here.
  for (size_t i = 0; i < 6; ++i) command[kIntegerKeys[i]] = LeadingInt(fields[4 + i]);
  return command;
}

}  // namespace snapwell
