// The capture result record and its JSON text.
#ifndef SNAPWELL_CORE_RESULT_RECORD_H_
#define SNAPWELL_CORE_RESULT_RECORD_H_

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "Snapwell/core/geometry.h"

namespace snapwell {

// Result types.
enum : int {
  CAPTURE_RESULT_NONE = 0,
  CAPTURE_RESULT_FINISHED = 1,
  CAPTURE_RESULT_CANCELLED = 2,
  CAPTURE_RESULT_SAVED = 3,
};

// Local mode's exit status when the run wrote no result file (it could not
// be written, or the process ended before its capture did): none of the
// result types, nor the status of a crash, a signal or a failed start.
enum : int { LOCAL_EXIT_NO_RESULT = 4 };

// A map from key to integer or text, written with its keys in sorted order.
using RecordValue = std::variant<int64_t, uint64_t, std::string>;
using ResultRecord = std::map<std::string, RecordValue>;

// The record for the command server: "Type", "x", "y" (top edge from the top
// of the capture screen), "Width", "Height", "Info", "Result", "command",
// "LocalPath", "Ver" and "Content" (base64 JPEG, or empty). area is in window
// points of a screen screenHeight points high. Only a finished or saved
// capture carries an image: for any other type "Content" is empty, whatever
// content holds.
ResultRecord ServerResultRecord(int type, Rect area, double screenHeight, std::string info,
                                std::string content);

// The area a result describes, on a W x H capture screen (window points):
// for a finished or saved capture the part of the area on the screen, which
// is what its image holds (an area dragged past the screen's edge reaches
// no further than the screenshot); for any other type the area as it is.
Rect ReportedArea(int type, Rect area, double W, double H);

// The record for local mode: the first six keys of the server form and
// "StartTime" (launch time in milliseconds since the Unix epoch).
ResultRecord LocalResultRecord(int type, Rect area, double screenHeight, std::string info,
                               uint64_t startTime);

// The record as pretty-printed JSON (one member per line).
std::string PrettyJson(const ResultRecord& record);

// Appends a JSON string holding s, quotes included, as the result record
// writes it: only the quote, the backslash and control characters are
// escaped; every other byte stays as it is. (The library's JSON writer
// escapes differently on purpose; the two are not to be merged.)
void AppendResultString(std::string& out, const std::string& s);

}  // namespace snapwell

#endif  // SNAPWELL_CORE_RESULT_RECORD_H_
