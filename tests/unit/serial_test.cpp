// The serial link over real descriptors: packet assembly from a pipe, the line set-up on a
// pseudo-terminal, and a port that cannot be set up.
#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include "core/run_state.h"
#include "input/serial_link.h"
#include "input/touch.h"
#include "support.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

static Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

static Bytes part(const Bytes &b, size_t from, size_t to)
{
    return Bytes(b.begin() + long(from), b.begin() + long(to));
}

static Bytes report(uint16_t x, uint16_t y, uint8_t type = 0x54, uint8_t status = 0x84)
{
    return support::PtyDevice::report(x, y, type, status);
}

// x 500, y 300; checksum (0xAA + bytes 0 to 8) mod 256 = 0xF9, written out by hand.
static const Bytes example = {0x55, 0x54, 0x84, 0xF4, 0x01, 0x2C, 0x01, 0x00, 0x00, 0xF9};
static const Bytes second = report(1234, 4321);
static const Bytes bad_checksum = cat(part(example, 0, 9), {0xF8});
// The example with lead byte 0x00 and the checksum that then holds: 0xF9 - 0x55.
static const Bytes no_lead = {0x00, 0x54, 0x84, 0xF4, 0x01, 0x2C, 0x01, 0x00, 0x00, 0xA4};

static constexpr int32_t unset = -777;  // x and y before each call: still there when not written

enum class Line {
    live,    // the row's pipe
    at_end,  // a pipe whose writer has gone: the read brings 0 bytes
    broken,  // no descriptor at all: the read fails
};

struct Step {
    Bytes send = {};         // written into the row's pipe before the call
    Line line = Line::live;  // where the call reads from
    bool raw = false;        // call xf86EloGetPacket instead of get_events
    int result;
    int32_t x = unset, y = unset;
    Bytes packet = {};  // raw calls: the packet copied out
    int held;           // bytes in the assembly buffer after the call
    int queued = 0;     // bytes left in the pipe after the call
};

struct Row {
    const char *name;
    std::vector<Step> steps;
};

// Every row starts and ends with an empty buffer, since the reader's state lasts.
static const Row rows[] = {
    {"the whole report", {{.send = example, .result = 0, .x = 500, .y = 300, .held = 0}}},
    {"two pieces of five",
     {{.send = part(example, 0, 5), .result = -1, .held = 5},
      {.send = part(example, 5, 10), .result = 0, .x = 500, .y = 300, .held = 0}}},
    {"three noise bytes first, 13 waiting",
     {{.send = cat({0x01, 0x02, 0x03}, example), .result = -1, .held = 7, .queued = 3},
      {.result = 0, .x = 500, .y = 300, .held = 0}}},
    // Nine bytes wait unexamined; with the tenth all go, although they carry a correct
    // checksum: only a lead byte starts a candidate.
    {"ten bytes without a lead byte",
     {{.send = part(no_lead, 0, 9), .raw = true, .result = -1, .held = 9},
      {.send = part(no_lead, 9, 10), .raw = true, .result = -1, .held = 0}}},
    {"a wrong checksum, then a good report",
     {{.send = bad_checksum, .result = -1, .held = 0},
      {.send = example, .result = 0, .x = 500, .y = 300, .held = 0}}},
    {"x high byte 0x55 in a failing candidate",
     {{.send = {0x55, 0x54, 0x84, 0xF4, 0x55, 0x2C, 0x01, 0x00, 0x00, 0x4E},
       .result = -1,
       .held = 6},
      {.send = example, .result = 0, .x = 500, .y = 300, .held = 0}}},
    {"ten lead bytes, then 19 held",
     {{.send = Bytes(10, 0x55), .result = -1, .held = 9},
      {.send = example, .result = 0, .x = 500, .y = 300, .held = 0}}},
    {"nine carried, then a read of ten",
     {{.send = part(example, 0, 9), .result = -1, .held = 9},
      {.send = cat(part(example, 9, 10), part(second, 0, 9)),
       .result = 0,
       .x = 500,
       .y = 300,
       .held = 9},
      {.send = part(second, 9, 10), .result = 0, .x = 1234, .y = 4321, .held = 0}}},
    {"two reports at once, one per call",
     {{.send = cat(example, second), .result = 0, .x = 500, .y = 300, .held = 0, .queued = 10},
      {.result = 0, .x = 1234, .y = 4321, .held = 0}}},
    {"status 0x81 and type 'A' are consumed, not touches",
     {{.send = report(500, 300, 0x54, 0x81), .result = -1, .held = 0},
      {.send = report(500, 300, 0x41, 0x84), .result = -1, .held = 0},
      {.send = example, .result = 0, .x = 500, .y = 300, .held = 0}}},
    {"the assembly takes any checksummed packet and copies it out",
     {{.send = report(500, 300, 0x41, 0x81),
       .raw = true,
       .result = 0,
       .packet = report(500, 300, 0x41, 0x81),
       .held = 0},
      {.send = part(example, 0, 4), .raw = true, .result = -1, .held = 4},
      {.send = part(bad_checksum, 4, 10), .raw = true, .result = -1, .held = 0}}},
    {"coordinates FF FF are unsigned",
     {{.send = report(0xFFFF, 0xFFFF), .result = 0, .x = 65535, .y = 65535, .held = 0}}},
    {"little-endian coordinates",
     {{.send = report(0x0102, 0x5503), .result = 0, .x = 258, .y = 21763, .held = 0}}},
    {"nothing waiting", {{.result = -1, .held = 0}}},
    {"failed reads keep the partial packet",
     {{.send = part(example, 0, 5), .result = -1, .held = 5},
      {.line = Line::broken, .result = -1, .held = 5},
      {.result = -1, .held = 5},  // nothing waiting: EAGAIN
      {.send = part(example, 5, 10), .result = 0, .x = 500, .y = 300, .held = 0}}},
    {"a read of no bytes",
     {{.send = part(example, 0, 9), .result = -1, .held = 9},
      {.line = Line::at_end, .result = -1, .held = 9},
      {.send = part(example, 9, 10), .result = 0, .x = 500, .y = 300, .held = 0}}},
};

static int queued(int fd)
{
    int n = -1;
    ioctl(fd, FIONREAD, &n);
    return n;
}

TEST(SerialLink, AssemblesPacketsAndReportsTouches)
{
    int ended[2];
    ASSERT_EQ(pipe2(ended, O_NONBLOCK), 0);
    close(ended[1]);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(serial_bytes_held(), 0) << "an earlier row left bytes behind";
        int line[2];
        ASSERT_EQ(pipe2(line, O_NONBLOCK), 0);
        for (size_t i = 0; i < row.steps.size(); i++) {
            const Step &s = row.steps[i];
            SCOPED_TRACE(testing::Message() << "call " << i + 1);
            if (!s.send.empty()) {
                ASSERT_EQ(write(line[1], s.send.data(), s.send.size()), ssize_t(s.send.size()));
            }
            evfd = s.line == Line::live ? line[0] : s.line == Line::at_end ? ended[0] : -1;
            if (s.raw) {
                unsigned char packet[10];
                memset(packet, 0xEE, sizeof packet);
                int checksum = 170;
                EXPECT_EQ(xf86EloGetPacket(packet, &checksum, evfd), s.result);
                EXPECT_EQ(checksum, 170);
                const Bytes expected = s.result == 0 ? s.packet : Bytes(10, 0xEE);
                EXPECT_EQ(Bytes(packet, packet + 10), expected);
            } else {
                int32_t x = unset, y = unset;
                EXPECT_EQ(get_events(&x, &y), s.result);
                EXPECT_EQ(x, s.x);
                EXPECT_EQ(y, s.y);
            }
            EXPECT_EQ(serial_bytes_held(), s.held);
            EXPECT_EQ(queued(line[0]), s.queued);
        }
        close(line[0]);
        close(line[1]);
    }
    close(ended[0]);
}

// Waits until the pseudo-terminal's slave holds n input bytes.
static bool slave_holds(int slave, int n)
{
    return support::wait_until([&] { return queued(slave) == n; }, 5.0);
}

TEST(SerialLink, ConfigureSetsNineSixHundredRawFromZero)
{
    for (const bool through_open : {false, true}) {
        SCOPED_TRACE(through_open ? "OpenDev on the slave's path" : "configure on the slave");
        int master, slave;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios before;
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        ASSERT_NE(before.c_lflag & ICANON, 0u) << "a fresh pty should start canonical";
        // The status flags the kernel reports for this descriptor without ours: it marks
        // descriptors from open() on 64-bit with its large-file flag, which glibc names 0
        // here and F_SETFL cannot clear, so only O_NONBLOCK may be added to these.
        int plain = fcntl(slave, F_GETFL);
        if (through_open) {
            const int probe = open(ptsname(master), O_RDWR | O_NOCTTY);
            plain = fcntl(probe, F_GETFL);
            close(probe);
        }
        ASSERT_EQ(plain & O_ACCMODE, O_RDWR);
        ASSERT_EQ(plain & (O_NONBLOCK | O_APPEND), 0);
        // A status flag that the set-up must clear (it belongs to the descriptor, so only
        // when configure is given this one), and a line waiting that it must drop.
        if (!through_open)
            fcntl(slave, F_SETFL, O_APPEND);
        ASSERT_EQ(write(master, "abc\n", 4), 4);
        ASSERT_TRUE(slave_holds(slave, 4));

        int fd = slave;
        if (through_open) {
            fd = OpenDev(ptsname(master));
            ASSERT_NE(fd, -1);
        } else {
            ASSERT_EQ(configure(fd), 0);
        }

        termios t;
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        EXPECT_EQ(t.c_iflag, tcflag_t(IGNBRK | IGNPAR));
        EXPECT_EQ(t.c_oflag, 0u);
        // Linux keeps the speed in the control flags' baud bits; the rest is exactly ours.
        EXPECT_EQ(t.c_cflag & ~tcflag_t(CBAUD), tcflag_t(CS8 | CREAD | CLOCAL));
        EXPECT_EQ(t.c_cflag & CBAUD, tcflag_t(B9600));
        EXPECT_EQ(t.c_lflag, 0u);
        EXPECT_EQ(t.c_line, 0);
        for (int i = 0; i < NCCS; i++)
            EXPECT_EQ(t.c_cc[i], i == VMIN ? 1 : 0) << "control character " << i;
        EXPECT_EQ(cfgetispeed(&t), speed_t(B9600));
        EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
        EXPECT_EQ(fcntl(fd, F_GETFL), plain | O_NONBLOCK);
        EXPECT_EQ(queued(fd), 0) << "bytes from before the set-up were kept";

        // Raw from now on: a CR stays a CR and needs no line end to be read.
        ASSERT_EQ(write(master, "\r", 1), 1);
        ASSERT_TRUE(slave_holds(fd, 1));
        char c = 0;
        EXPECT_EQ(read(fd, &c, 1), 1);
        EXPECT_EQ(c, '\r');

        if (through_open)
            close(fd);
        close(slave);
        close(master);
    }
}

TEST(SerialLink, PortThatCannotBeOpenedOrConfiguredIsReportedAndClosed)
{
    support::Scratch dir;
    support::write_file(dir / "regular", "");
    const struct {
        std::string path;
        std::string err;
    } cases[] = {
        {dir / "missing", "Can't Open Serial Port: No such file or directory\n"},
        // Not terminals: the attributes cannot be set (ENOTTY).
        {dir / "regular",
         "Can't configure serial port " + dir / "regular" + ": Inappropriate ioctl for device\n"},
        {"/dev/null", "Can't configure serial port /dev/null: Inappropriate ioctl for device\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStderr();            // takes a descriptor of its own first
        const int next = open("/dev/null", O_RDONLY);  // the descriptor OpenDev will get
        close(next);
        const int fd = OpenDev(c.path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(fcntl(next, F_GETFD), -1) << "the port was left open";
    }
}
