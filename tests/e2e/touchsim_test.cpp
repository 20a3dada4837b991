// The touch controller simulator's command line: wrong usage says what is wrong and where the
// help is, before any device is made.
#include <gtest/gtest.h>

#include "programs.h"

#include <string>
#include <vector>

// Runs the simulator once per command line and compares exit status, standard output and standard
// error. The help run comes first, because its output is the expected text when --help follows
// other arguments. A table of faulty command lines then shares one message frame, and a final look
// into the common scratch directory covers all the runs before it.
TEST(TouchsimCommandLine, UsageErrorsAndHelp)
{
    // The table's relative name dev is looked up here at the end, so every run has to share this
    // one directory.
    support::Scratch scratch;
    const auto run = [&](const std::vector<std::string> &args) {
        return support::Process(TOUCHSIM_PATH, args, {}, scratch.path).wait(10.0);
    };
    // Kept whole, since a later check reuses its output.
    const support::Exit help = run({"--help"});
    ASSERT_TRUE(help.exited);
    EXPECT_EQ(help.status, 0);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the rest of the help text free to change.
    EXPECT_EQ(help.out.rfind("usage: touchsim usb|serial|uinput|tty DEVICE [OPTION]... X,Y...\n", 0),
              0u)
        << help.out;
    EXPECT_EQ(help.err, "");
    // Help and version wherever the options may stand.
    EXPECT_TRUE(ended(run({"usb", "dev", "--help"}), 0, help.out, ""));
    EXPECT_TRUE(ended(run({"--version"}), 0, "touchsim (touchcal) " TOUCHCAL_VERSION "\n", ""));

    // Rows also fix which complaint wins: "serial dev --as mouse" has no position either, yet the
    // message about --as is expected.
    const struct {
        std::vector<std::string> args;
        std::string why;  // after "touchsim: "
    } errors[] = {
        {{}, "a controller and a device are needed"},
        {{"usb"}, "a controller and a device are needed"},
        {{"mouse", "dev", "1,2"}, "unknown controller 'mouse': usb, serial, uinput or tty"},
        {{"usb", "dev", "--frobnicate", "1,2"}, "unrecognized option '--frobnicate'"},
        {{"usb", "dev", "--delay"}, "option '--delay' requires an argument"},
        {{"usb", "dev", "--split=yes", "1,2"}, "option '--split' doesn't allow an argument"},
        {{"usb", "dev", "--delay", "soon", "1,2"}, "bad value for --delay: soon"},
        {{"serial", "dev", "--noise", "1001", "1,2"}, "bad value for --noise: 1001"},
        // The options come before the positions; a negative position is a position.
        {{"usb", "dev", "1,2", "--delay", "1"}, "not a position: --delay"},
        {{"usb", "dev"}, "no touch given"},
        {{"usb", "dev", "1,2", "x"}, "not a position: x"},
        {{"serial", "dev", "-1,2"}, "not a position from 0 to 65535: -1,2"},
        {{"usb", "dev", "--split", "1,2"}, "--noise, --split and --bad are for the serial controller"},
        {{"usb", "dev", "--udev", "1,2"}, "--name, --as and --udev are for uinput"},
        {{"serial", "dev", "--as", "mouse"}, "--name, --as and --udev are for uinput"},
        {{"uinput", "dev", "--as", "pen", "1,2"}, "bad value for --as: pen"},
        {{"uinput", "dev", "--as", "mouse", "1,2"},
         "a mouse, keyboard or touchpad takes no positions and no --udev"},
        {{"uinput", "dev", "--as", "keyboard", "--udev"},
         "a mouse, keyboard or touchpad takes no positions and no --udev"},
        {{"uinput", "dev", "--pid", "1"}, "--pid needs a touch"},
    };
    for (const auto &c : errors) {
        std::string line = "touchsim";
        for (const auto &a : c.args)
            line += " '" + a + "'";
        // Names the failing command line; EXPECT_TRUE lets the remaining rows run after a failure.
        SCOPED_TRACE(line);
        EXPECT_TRUE(ended(run(c.args), 2, "",
                          "touchsim: " + c.why + "\nTry 'touchsim --help' for more information.\n"));
    }
    // Refused before the device is made.
    EXPECT_FALSE(support::file_exists(scratch / "dev"));
}
