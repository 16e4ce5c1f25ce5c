// The clipboard when local mode ends: readers still asking for the image
// never make the exit fail.
#include <QByteArray>
#include <QImage>
#include <gtest/gtest.h>

#include "Snapwell/tests/child_process.h"
#include "Snapwell/tests/clipboard_manager.h"
#include "Snapwell/tests/noise_window.h"
#include "Snapwell/tests/snapwell_process.h"

namespace snapwell::test {
namespace {

const milliseconds kExitWait{30000};

// Local mode capturing (x, y, width, height) on display; the test's temporary
// directory holds its result file.
std::unique_ptr<ChildProcess> CaptureLocally(const std::string& display, const TempDir& dir, int x, int y,
                                             int width, int height) {
  return StartSnapwell(display, {"startfromlocal,/nonexistent," + dir.path() + "/result.json,,0,1," +
                                 std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) + "," +
                                 std::to_string(height)});
}

// A reader asks for the PNG as soon as the clipboard's owner changes, as
// clipboard managers do, so its encode still runs when local mode exits:
// the exit status is the result type every time, never a crash, and the
// reader is answered before the exit rather than left waiting.
TEST(LocalClipboardTest, ExitWhileThePngIsMadeEndsWithTheResultType) {
  auto x = XServer::Start(3840, 2160);
  ASSERT_TRUE(x);
  NoiseWindow noise(x->display());
  ASSERT_TRUE(noise.Shown(x->display()));
  FakeClipboardManager::Options reader;
  reader.saves = false;
  reader.readPngOnOwnerChange = true;
  auto manager = FakeClipboardManager::Start(x->display(), reader);
  ASSERT_TRUE(manager);
  for (int run = 0; run < 4; ++run) {
    TempDir dir;
    auto app = CaptureLocally(x->display(), dir, 0, 0, 3840, 2160);
    ASSERT_TRUE(app);
    auto status = app->WaitExit(kExitWait);
    ASSERT_TRUE(status) << app->Errors();
    EXPECT_EQ(*status, 1) << "run " << run << ": " << app->Errors();
    const FakeClipboardManager::PngReads reads = manager->WaitPngReadsEnded(milliseconds(30000));
    EXPECT_EQ(reads.started, run + 1) << "run " << run;
    EXPECT_EQ(reads.ended, reads.started) << "run " << run;
    EXPECT_EQ(reads.unanswered, 0) << "run " << run << ": a reader was left waiting at the exit";
  }
}

}  // namespace
}  // namespace snapwell::test
