// The calibration checker's command line: options, the end of options, touches that begin
// with '-', and the exit status of every outcome.
#include <gtest/gtest.h>

#include "programs.h"

#include <string>
#include <vector>

TEST(CalcheckCommandLine, Cases)
{
    support::Scratch scratch;
    support::write_file(scratch / "good.cal", example_file);
    support::write_file(scratch / "short.cal", "8585200,2001190,");
    support::write_file(scratch / "zero.cal", "0,0,0,0,0,0,0,");
    const std::string good = "good.cal: well formed: det 8585200, xa 2001190, xb -10245, "
                             "xc 345067050, ya 10240, yb 1500160, yc 178073600\n";
    struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;  // what each stream begins with; "": nothing at all
        bool usage;            // whether the usage follows the message on standard error
    } const cases[] = {
        {{"--version"}, 0, "calcheck (touchcal) " TOUCHCAL_VERSION "\n", "", false},
        {{"--help"}, 0, "usage: calcheck [--] FILE [TX,TY[=SX,SY]]...\n", "", false},
        {{"-h", "good.cal"}, 0, "usage: calcheck", "", false},
        {{"--", "good.cal"}, 0, good, "", false},
        {{"-x", "good.cal"}, 2, "", "calcheck: invalid option -- 'x'\n", true},
        {{"--frobnicate", "good.cal"},
         2,
         "",
         "calcheck: unrecognized option '--frobnicate'\n",
         true},
        {{}, 2, "", "calcheck: no calibration file given\n", true},
        {{"--"}, 2, "", "calcheck: no calibration file given\n", true},
        // A second file where touches belong.
        {{"good.cal", "other.cal"}, 2, "", "calcheck: not a touch: other.cal\n", true},
        {{"missing.cal"}, 3, "", "calcheck: cannot read missing.cal: No such file", false},
        // After --, what looks like an option is a file name.
        {{"--", "-x"}, 3, "", "calcheck: cannot read -x: No such file", false},
        // A negative controller coordinate, after -- and right after FILE alike.
        {{"--", "good.cal", "-5,3"}, 0, good + "  touch -5,3 -> screen 39.02,21.26\n", "", false},
        {{"good.cal", "-5,-3=39,20"},
         0,
         good + "  touch -5,-3 -> screen 39.03,20.21  on target 39,20\n",
         "",
         false},
        {{"good.cal", "560,610=170,128", "3490,590=170,128"},
         1,
         good + "  touch 560,610 -> screen 170.00,128.00  on target 170,128\n"
                "  touch 3490,590 -> screen 853.00,128.00  MISSES target 170,128\n",
         "calcheck: good.cal: checked touches off their targets: 1 of 2\n",
         false},
        {{"short.cal"}, 4, "", "calcheck: short.cal: truncated: ", false},
        {{"zero.cal"}, 5, "", "calcheck: zero.cal: unusable: ", false},
    };
    for (const auto &c : cases) {
        std::string line = "calcheck";
        for (const auto &a : c.args)
            line += " " + a;
        SCOPED_TRACE(line);
        support::Process run(CALCHECK_PATH, c.args, {}, scratch.path);
        const support::Exit e = run.wait(10.0);
        ASSERT_TRUE(e.exited);
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(e.out.substr(0, c.out.empty() ? std::string::npos : c.out.size()), c.out)
            << e.out;
        EXPECT_EQ(e.err.substr(0, c.err.empty() ? std::string::npos : c.err.size()), c.err)
            << e.err;
        EXPECT_EQ(e.err.find("\n\nusage: calcheck [--] FILE") != std::string::npos, c.usage)
            << e.err;
    }
}
