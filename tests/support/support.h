// What the end-to-end tests and the tools share: X servers, fake touch devices, the
// programs as processes, and the screen read back from the server's framebuffer file.
#pragma once

#include "input_record.h"

#include <linux/input.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace support {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start);
void sleep_for(double seconds);

// A scratch directory, removed with everything in it.
struct Scratch {
    std::string path;
    Scratch();
    ~Scratch();
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

std::string read_file(const std::string &path);  // "" when missing
bool file_exists(const std::string &path);
std::vector<std::string> entries(const std::string &dir);  // the names in dir, sorted
void write_file(const std::string &path, const std::string &text);
std::string words_of(const std::vector<std::string> &lines);  // their words, one blank apart
// A whole decimal number from lo to hi into out; false, with out untouched, for anything else.
bool parse_long(const char *s, long lo, long hi, long &out);

// A mount made by the test, which needs root; undone when it goes out of scope.
struct Mount {
    std::string target;
    bool ok = false;
    int error = 0;  // errno of a failed mount
    Mount(const std::string &source, const std::string &target, const char *type,
          unsigned long flags, const char *data = nullptr);
    ~Mount();
    Mount(const Mount &) = delete;
    Mount &operator=(const Mount &) = delete;
    bool remount(unsigned long flags);  // MS_REMOUNT and these, e.g. MS_BIND | MS_RDONLY
};

// The screen of an Xvfb, read from its memory-mapped XWD framebuffer file; works while
// a client holds the server grab.
class Framebuffer {
  public:
    Framebuffer() = default;
    explicit Framebuffer(const std::string &path);
    // A binary PPM picture (P6, 8 bits), as grim takes a compositor's screen; an empty
    // framebuffer when the file is not one.
    static Framebuffer from_ppm(const std::string &path);
    ~Framebuffer();
    Framebuffer(Framebuffer &&other) noexcept;
    Framebuffer &operator=(Framebuffer &&other) noexcept;
    int width() const { return width_; }
    int height() const { return height_; }
    uint32_t pixel(int x, int y) const;  // 0xRRGGBB
    // Pixels that differ from rgb inside a rectangle.
    long count_not(uint32_t rgb, int x, int y, int w, int h) const;
    long count(uint32_t rgb, int x, int y, int w, int h) const;

  private:
    const uint8_t *map_ = nullptr;
    size_t size_ = 0;
    std::vector<uint8_t> owned_;  // a picture read into memory, as the map would hold it
    const uint8_t *pixels_ = nullptr;
    int width_ = 0, height_ = 0, bytes_per_line_ = 0;
};

// Writes a framebuffer (or a part of it) as a PNG picture.
bool save_png(const Framebuffer &fb, const std::string &path, int x = 0, int y = 0, int w = -1,
              int h = -1);

// An X server of its own: Xvfb with a framebuffer file, or Xephyr nested in another server.
struct XServer {
    pid_t pid = -1;
    int number = -1;
    std::string fbdir;
    ~XServer();
    XServer() = default;
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;
    XServer(XServer &&other) noexcept;
    XServer &operator=(XServer &&other) noexcept;
    std::string name() const { return ":" + std::to_string(number); }
    std::string framebuffer_path() const { return fbdir + "/Xvfb_screen0"; }
    Framebuffer framebuffer() const { return Framebuffer(framebuffer_path()); }
    void kill_now();
};

XServer start_xvfb(int w = 1024, int h = 768, const std::vector<std::string> &extra = {});
XServer start_xephyr(const XServer &outer, int w = 1024, int h = 768);

// Presses a key on a server through the XTEST extension (xdotool).
bool press_key(const XServer &server, const std::string &key);

// How a child of the support code ends when it fails before exec (the programs themselves
// exit 0 or 1): distinct, so that a failure names its step and no test takes it for an answer.
enum ChildFailure {
    child_open_out_failed = 119,
    child_open_err_failed = 120,
    child_open_null_failed = 121,
    child_dup2_failed = 122,
    child_setrlimit_failed = 123,
    child_sigmask_failed = 124,
    child_close_range_failed = 125,
    child_chdir_failed = 126,
    child_exec_failed = 127,
};

// A program under test, run as a child process with its output captured.
struct Exit {
    bool exited = false;  // false: killed by a signal, or by the timeout
    int status = -1;
    int signal = 0;
    double seconds = 0;  // from the start of the process
    std::string out, err;
};

class Process {
  public:
    // env: NAME=value sets, NAME alone (no '=') unsets. A file size limit makes the
    // program's writes fail as on a full disk.
    Process(const std::string &exe, const std::vector<std::string> &args,
            const std::vector<std::string> &env, const std::string &cwd, long file_size_limit = -1);
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    pid_t pid() const { return pid_; }
    Clock::time_point started() const { return started_; }
    bool running();
    Exit wait(double timeout_seconds);  // kills the process after the timeout
    std::string out() const;            // captured so far

  private:
    pid_t pid_ = -1;
    Clock::time_point started_;
    std::string out_path_, err_path_;
    bool reaped_ = false;
    Exit exit_;
};

// Gives this process, and everything it starts from now on, X displays of its own: a network
// namespace, whose abstract sockets are its own, and a socket directory (/tmp/.X11-unix) of
// its own; the servers' lock files in /tmp stay shared. wlroots' Xwayland takes a display
// among :0 to :32 only, and the other servers of a busy machine had them all. Needs root and
// a process without threads; says why it failed, "" when it did not.
std::string own_x_displays();

// A Wayland compositor of its own, with its Xwayland: sway headless, run as user nobody since
// it refuses root, its Xwayland opened to root by xhost; or weston (as root) nested in an
// Xvfb through its x11 back-end, which gives it a keyboard and leaves its picture in the
// Xvfb's framebuffer file. Each has a runtime directory of its own; the Xwayland picks a
// free display itself.
enum class CompositorKind { sway, weston };
class Compositor {
  public:
    Compositor(CompositorKind kind, int w, int h);  // throws when it does not come up
    ~Compositor();
    Compositor(const Compositor &) = delete;
    Compositor &operator=(const Compositor &) = delete;
    CompositorKind kind() const { return kind_; }
    const std::string &x_display() const { return x_display_; }  // ":N", for DISPLAY
    // What the compositor shows now; an empty framebuffer when it cannot be taken.
    Framebuffer screen() const;
    // Presses and releases a key (a keysym name: Escape) on the compositor's keyboard.
    bool press_key(const std::string &key) const;

  private:
    void stop();  // ends it and everything it started, and removes its directory
    void add_sway_keyboard(const std::string &sway_socket);
    // Runs a client of the compositor to its end, as the compositor's user.
    Exit run_client(const std::vector<std::string> &argv) const;
    CompositorKind kind_;
    pid_t pid_ = -1, keyboard_pid_ = -1;
    std::string dir_;  // XDG_RUNTIME_DIR
    std::string wayland_display_, x_display_;
    XServer outer_;  // weston's
};

// Batches as a touch screen sends them, each ending with SYN_REPORT: the feeds the tests
// and the simulator write, built one way. Their time stamps run on one clock for the whole
// process, at a hand's pace: a finger comes down hand_pace after the batch before it (of
// any script), moves 10 ms after it and lifts at once, unless after() says otherwise.
class TouchScript {
  public:
    static constexpr double hand_pace = 0.3;
    TouchScript &press(int32_t x, int32_t y);  // the finger comes down at (x, y)
    TouchScript &move(int32_t x, int32_t y);   // and moves there
    TouchScript &move_x(int32_t x);            // along one axis only
    TouchScript &move_y(int32_t y);
    TouchScript &lift();  // the touch is reported now
    TouchScript &touch(int32_t x, int32_t y) { return press(x, y).lift(); }
    TouchScript &after(double seconds);  // the next batch comes this long after the last
    size_t batches() const { return batches_; }
    const std::vector<input_event> &records() const { return records_; }

  private:
    TouchScript &add(uint16_t type, uint16_t code, int32_t value);
    TouchScript &begin_batch(double usual_gap);
    TouchScript &end_batch();
    std::vector<input_event> records_;
    size_t batches_ = 0;
    double gap_ = -1;  // set by after(), for the next batch only
    timeval stamp_ = {};
};

// A FIFO standing in for an input event device; the write end stays open throughout.
class FifoDevice {
  public:
    explicit FifoDevice(const std::string &path);
    ~FifoDevice();
    FifoDevice(const FifoDevice &) = delete;
    FifoDevice &operator=(const FifoDevice &) = delete;
    // Returns how many bytes went in before the timeout, when nobody reads the FIFO; whole
    // records only.
    size_t write_records(const std::vector<input_event> &records, double timeout_seconds = 10.0);
    void close_writer();
    static input_event record(uint16_t type, uint16_t code, int32_t value)
    {
        return input_record(type, code, value);
    }
    // A press at (x, y), then a release: two batches, as a touch screen sends them.
    static std::vector<input_event> touch(int32_t x, int32_t y);

  private:
    int fd_ = -1;
};

// A touch screen made through the kernel's uinput (ABS_X and ABS_Y 0..max, BTN_TOUCH, a
// direct-touch device), its evdev node linked at a path as a udev rule links it. Only where
// /dev/uinput exists: inside the test machine of tests/vm.
// What a uinput device reports itself as, for udev's input_id to class it: only a touch
// screen takes touches.
enum class UinputKind { touchscreen, mouse, keyboard, touchpad };
struct UinputSetup {
    std::string name = "touchcal virtual touch screen";
    UinputKind kind = UinputKind::touchscreen;
    bool link = true;  // link the node at the path; false: udev's rules do, or nothing
    int32_t max = 4095;  // of both axes
};

class UinputDevice {
  public:
    explicit UinputDevice(const std::string &link_path, const UinputSetup &setup = {});
    ~UinputDevice();
    UinputDevice(const UinputDevice &) = delete;
    UinputDevice &operator=(const UinputDevice &) = delete;
    void write_records(const std::vector<input_event> &records);
    // Unplugs the device: the kernel destroys its node, and the link goes as udev's would.
    void destroy();
    const std::string &node() const { return node_; }

  private:
    int fd_ = -1;
    std::string link_, node_;  // link_ empty: none of ours
};

// A pseudo-terminal whose slave is linked at a path, standing in for a serial port.
class PtyDevice {
  public:
    explicit PtyDevice(const std::string &link_path);
    ~PtyDevice();
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;
    // Returns how many bytes went in before the timeout, when nobody reads the port.
    size_t write_bytes(const std::vector<uint8_t> &bytes, double timeout_seconds = 10.0);
    void close_master();
    int master() const { return master_; }
    int slave() const { return slave_; }
    const std::string &slave_path() const { return slave_path_; }
    // A 10-byte touch report for (x, y) with its checksum.
    static std::vector<uint8_t> report(uint16_t x, uint16_t y, uint8_t type = 0x54,
                                       uint8_t status = 0x84);

  private:
    int master_ = -1, slave_ = -1;
    std::string link_, slave_path_;
};

// A process as /proc/<pid>/stat shows it: its state letter ('R', 'S', 'Z', ...) and the CPU
// time it has used, user and system, in clock ticks; state 0 when there is no such process.
struct ProcStat {
    char state = 0;
    long cpu_ticks = 0;
};
ProcStat proc_stat(pid_t pid);

// The bytes process pid has taken through read(2) and its kin (rchar of /proc/<pid>/io), -1
// when it cannot be read. An X connection is read with recvmsg, which does not count: for the
// programs under test these are the bytes of their device and their calibration file.
long bytes_read(pid_t pid);

// Whether process pid has the device at path open with asynchronous notification on, that
// is whether its touch input is armed.
bool device_armed(pid_t pid, const std::string &path);

// Waits until pred() holds or the timeout passes; returns whether it held.
template <class Pred> bool wait_until(Pred pred, double timeout_seconds, double step = 0.005)
{
    const auto start = Clock::now();
    while (!pred()) {
        if (seconds_since(start) > timeout_seconds)
            return false;
        sleep_for(step);
    }
    return true;
}

// Paths of the programs built for the tests: device and file relative to their cwd.
std::string program_path(const std::string &name);

}  // namespace support
