/*
 * Checks which launch arguments select local mode, the exact log lines the parse writes, and how a
 * chosen argument's fields are laid over a parameter file's JSON object. The Fields helper runs
 * the real parse, so the command tests use fields just as the program would get them.
 */
#include "Snapwell/core/launch_args.h"

#include <gtest/gtest.h>

namespace snapwell {
namespace {

using Lines = std::vector<std::string>;

// Each expected log starts with the argument count, then one PARAMS line per argument, and a
// splitArray line only for arguments holding "startfromlocal,".
TEST(ParseLaunchArgumentsTest, Table) {
  const std::string ten = "startfromlocal,/p.json,/r.json,x,0,1,10,20,300,200";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool local;
    Lines log;
  } cases[] = {
      {"no arguments", {"/bin/Snapwell"}, false, {"arguments.count:1", "PARAMS:/bin/Snapwell"}},
      {"nine fields",
       {"/s", "startfromlocal,a,b,c,0,1,2,3,4"},
       false,
       {"arguments.count:2", "PARAMS:/s", "PARAMS:startfromlocal,a,b,c,0,1,2,3,4", "splitArray.count:9"}},
      {"ten fields", {"/s", ten}, true, {"arguments.count:2", "PARAMS:/s", "PARAMS:" + ten, "splitArray.count:10"}},
      {"field 0 not exact",
       {"/s", "xstartfromlocal,a,b,c,0,1,2,3,4,5"},
       false,
       {"arguments.count:2", "PARAMS:/s", "PARAMS:xstartfromlocal,a,b,c,0,1,2,3,4,5", "splitArray.count:10"}},
      {"marker without comma", {"/s", "startfromlocal"}, false, {"arguments.count:2", "PARAMS:/s", "PARAMS:startfromlocal"}},
  };
  for (const Case& c : cases) {
    LaunchChoice got = ParseLaunchArguments(c.args);
    EXPECT_EQ(got.localMode(), c.local) << c.name;
    EXPECT_EQ(got.logLines, c.log) << c.name;
  }
}

// The last argument has the marker but only two fields, so the eleven-field second argument stays
// chosen, extra field included.
TEST(ParseLaunchArgumentsTest, LastQualifyingArgumentWins) {
  LaunchChoice got = ParseLaunchArguments({"/s", "startfromlocal,a,b,c,0,1,2,3,4,5",
                                           "startfromlocal,d,e,f,0,2,0,0,0,0,extra",
                                           "startfromlocal,short"});
  ASSERT_TRUE(got.localMode());
  EXPECT_EQ(got.fields.size(), 11u);
  EXPECT_EQ(got.fields[1], "d");
}

// Returns no fields when the argument does not qualify.
std::vector<std::string> Fields(const std::string& arg) {
  return ParseLaunchArguments({"/s", arg}).fields;
}

TEST(BuildLocalCommandTest, FieldsOverTheParameterFile) {
  auto fields = Fields("startfromlocal,/p.json,/r.json,ignored,1,1,10,20,300,200");
  // The file sets x to 99 and AutoCaptureFlag to 2; the fields override them with 10 and 1, while
  // the file's own "Ex" survives.
  QJsonObject c = BuildLocalCommand(fields, R"({"x":99,"Ex":1,"AutoCaptureFlag":2})");
  EXPECT_EQ(c.value("DataSavePath").toString(), "/r.json");
  EXPECT_EQ(c.value("HideCurrentWindow").toInt(), 1);
  EXPECT_EQ(c.value("AutoCaptureFlag").toInt(), 1);
  EXPECT_EQ(c.value("x").toInt(), 10);
  EXPECT_EQ(c.value("y").toInt(), 20);
  EXPECT_EQ(c.value("Width").toInt(), 300);
  EXPECT_EQ(c.value("Height").toInt(), 200);
  EXPECT_EQ(c.value("Ex").toInt(), 1);
  // The integer fields are stored as JSON numbers, not strings.
  EXPECT_TRUE(c.value("x").isDouble());
}

TEST(BuildLocalCommandTest, UnusableFileGivesTheFieldsOnly) {
  // Fields 4 to 9 are "a", "2b", "-3", "+4", "x5" and "", which the checks below expect as 0, 2,
  // -3, 4, 0 and 0.
  auto fields = Fields("startfromlocal,/p,/r,,a,2b,-3,+4,x5,");
  // Absent, an array, invalid text and empty text all yield no object, so only the argument's keys
  // remain.
  for (std::optional<std::string> file :
       {std::optional<std::string>(), std::optional<std::string>("[1,2]"),
        std::optional<std::string>("not json"), std::optional<std::string>("")}) {
    QJsonObject c = BuildLocalCommand(fields, file);
    // Seven keys: "DataSavePath" and the six integer keys.
    EXPECT_EQ(c.size(), 7) << file.value_or("(unreadable)");
    EXPECT_EQ(c.value("HideCurrentWindow").toInt(), 0);
    EXPECT_EQ(c.value("AutoCaptureFlag").toInt(), 2);
    EXPECT_EQ(c.value("x").toInt(), -3);
    EXPECT_EQ(c.value("y").toInt(), 4);
    EXPECT_EQ(c.value("Width").toInt(), 0);
    EXPECT_EQ(c.value("Height").toInt(), 0);
  }
}

}  // namespace
}  // namespace snapwell
