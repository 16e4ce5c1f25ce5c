// Snapwell facing hostile local callers and peers: what it must bound, close
// or end rather than wait for.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "Snapwell/tests/child_process.h"
#include "Snapwell/tests/snapwell_process.h"

namespace snapwell::test {
namespace {

const milliseconds kStart{15000};

QJsonObject ResultFile(const std::string& path) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(path))).object();
}

// A parameter file that is no regular file, or one over 1 MiB, is not read:
// the run goes on as with an unreadable file. (A file read whole would stop
// the run: its "CmdType" -1 asks for nothing.)
TEST(LocalModeFaultTest, ParameterFileIsReadOnlyWhenRegularAndAtMostOneMebibyte) {
  auto x = XServer::Start(320, 240);
  ASSERT_TRUE(x);
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo", large = dir.path() + "/large.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  WriteFile(large, "{\"CmdType\":-1" + std::string(1 << 20, ' ') + "}");
  const std::string result = dir.path() + "/result.json";
  for (const std::string& params : {std::string("/dev/zero"), fifo, dir.path(), large}) {
    ::unlink(result.c_str());
    // Address space for the program, far from what reading /dev/zero whole would take.
    auto app = StartSnapwell(x->display(), {"startfromlocal," + params + "," + result + ",,0,2,0,0,0,0"}, {},
                             {"--as=4294967296"});
    ASSERT_TRUE(app) << params;
    auto status = app->WaitExit(kStart);
    ASSERT_TRUE(status) << params << " still runs";
    EXPECT_EQ(*status, 1) << params << "\n" << app->Errors();
    EXPECT_EQ(ResultFile(result).value("Width").toInt(), 320) << params;
  }
}

// A local-mode run that asks for a window Snapwell cannot show yet (the
// interactive editor) ends as cancelled instead of running on without a
// window.
TEST(LocalModeFaultTest, CaptureWithoutItsWindowEndsCancelled) {
  auto x = XServer::Start(320, 240);
  ASSERT_TRUE(x);
  TempDir dir;
  const std::string result = dir.path() + "/result.json";
  for (const char* flag : {"0", "7"}) {
    ::unlink(result.c_str());
    auto app = StartSnapwell(x->display(), {"startfromlocal,/nonexistent," + result + ",,0," + flag + ",0,0,0,0"});
    ASSERT_TRUE(app) << flag;
    auto status = app->WaitExit(kStart);
    ASSERT_TRUE(status) << "AutoCaptureFlag " << flag << " still runs";
    EXPECT_EQ(*status, 2) << flag;
    EXPECT_EQ(ResultFile(result).value("Type").toInt(), 2) << flag;
  }
}

}  // namespace
}  // namespace snapwell::test
