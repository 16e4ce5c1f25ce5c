// Local mode's result file and the exit status that tells whether this run
// wrote it.
#ifndef SNAPWELL_PLATFORM_LOCAL_RESULT_H_
#define SNAPWELL_PLATFORM_LOCAL_RESULT_H_

#include <string>
#include <vector>

namespace snapwell {

// At the launch of local mode, before the application is made: removes a
// previous run's result at path, when it is a regular file (anything else
// there stays, and this run's write refuses it), so that a run that writes
// none leaves no result for its caller to take for its own. From then on
// the process ends with LOCAL_EXIT_NO_RESULT, logging why, whatever status
// it is ended with, until WriteLocalResult has run: the toolkit and the X
// library call exit(1) themselves when the X server goes away, and the
// toolkit aborts on a fatal error (its connection refused at start).
void BeginLocalResult(const std::string& path);

// Right after BeginLocalResult, before the application is made (which
// aborts when it cannot reach the X server): whether the X server the
// application will use (its "-display" argument in args, else DISPLAY) can
// be reached. The connection is kept until ReleaseLocalDisplay, called once
// the application has its own, so that the server, which resets (or ends)
// when its last client goes, is never left without one in between. When it
// cannot be reached, logs why and returns false; the process then ends with
// LOCAL_EXIT_NO_RESULT.
bool LocalDisplayReachable(const std::vector<std::string>& args);
void ReleaseLocalDisplay();

// Writes json to path as this run's result (atomically, as a document, on
// disk before this returns) and logs the outcome. Returns the status to
// exit with: type once the file was written, LOCAL_EXIT_NO_RESULT when it
// was not.
int WriteLocalResult(const std::string& path, int type, const std::string& json);

}  // namespace snapwell

#endif  // SNAPWELL_PLATFORM_LOCAL_RESULT_H_
