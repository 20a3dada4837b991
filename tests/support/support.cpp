#include "support.h"

#include <X11/XWDFile.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace support {

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void sleep_for(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

static void fail(const std::string &what)
{
    // The text comes from errno as it stands at this point, so a failure that sets no errno, such
    // as a framebuffer file shorter than its header, throws its own runtime_error instead.
    throw std::runtime_error(what + ": " + strerror(errno));
}

// In a forked child, before exec: a step that fails ends the child with a status of its own,
// which no program under test exits with, so that no test takes it for the program's answer.
static void or_exit(bool ok, int status)
{
    // _exit rather than exit: the child holds copies of the test's stdio buffers and exit
    // handlers, and running them here would print output twice or tear down the test's state.
    if (!ok)
        _exit(status);
}

Scratch::Scratch()
{
    // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char tmpl[] = "/tmp/touchcal-XXXXXX";
    if (!mkdtemp(tmpl))
        fail("mkdtemp");
    path = tmpl;
}

Scratch::~Scratch()
{
    std::error_code ec;
    // The error_code form does not throw on a file that cannot be removed, which inside a
    // destructor would end the whole test program.
    std::filesystem::remove_all(path, ec);
}

// A file that cannot be opened gives "", the same as an empty one. The /proc readers below count
// on this when the process has already gone.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool parse_long(const char *s, long lo, long hi, long &out)
{
    char *end;
    errno = 0;
    const long v = strtol(s, &end, 10);
    if (end == s || *end || errno == ERANGE || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

std::string words_of(const std::vector<std::string> &lines)
{
    std::string all, word;
    for (const std::string &line : lines) {
        std::istringstream in(line);
        while (in >> word)
            all += (all.empty() ? "" : " ") + word;
    }
    return all;
}

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename());
    // Directory order is unspecified; sorting lets a test compare the list with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

bool file_exists(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // existing.
    return lstat(path.c_str(), &st) == 0;
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a full disk may show only here; the stream is therefore
    // tested after the close and not after the write.
    out.close();
    if (!out)
        fail("write " + path);  // a test must not go on with a file it did not get
}

Mount::Mount(const std::string &source, const std::string &t, const char *type, unsigned long flags,
             const char *data)
    : target(t)
{
    // A refused mount does not throw. The caller reads ok and error, and the destructor then
    // leaves the target alone.
    ok = mount(source.c_str(), target.c_str(), type, flags, data) == 0;
    error = ok ? 0 : errno;
}

Mount::~Mount()
{
    // MNT_DETACH takes the mount out of the tree even while some process still has a file open on
    // it, where a plain unmount would fail with EBUSY.
    if (ok)
        umount2(target.c_str(), MNT_DETACH);
}

bool Mount::remount(unsigned long flags)
{
    if (ok && mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | flags, nullptr) == -1)
        error = errno;
    return ok && error == 0;
}

// --- Framebuffer -------------------------------------------------------------

Framebuffer::Framebuffer(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd == -1)
        fail("open " + path);
    struct stat st;
    if (fstat(fd, &st) == -1) {
        close(fd);
        fail("fstat " + path);
    }
    if (size_t(st.st_size) < sizeof(XWDFileHeader)) {
        close(fd);
        throw std::runtime_error("framebuffer " + path + " is shorter than its header");
    }
    size_ = size_t(st.st_size);
    // MAP_SHARED makes later drawing by the server visible through the same mapping, so one
    // Framebuffer can be read again and again. The mapping stays valid after the descriptor is
    // closed.
    void *m = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (m == MAP_FAILED)
        fail("mmap " + path);
    map_ = static_cast<const uint8_t *>(m);
    // Copied out rather than read through a cast pointer, which keeps alignment and aliasing out
    // of the question.
    XWDFileHeader h;
    memcpy(&h, map_, sizeof h);
    const auto be = [](CARD32 v) { return ntohl(v); };  // header fields are big-endian
    width_ = int(be(h.pixmap_width));
    height_ = int(be(h.pixmap_height));
    bytes_per_line_ = int(be(h.bytes_per_line));
    if (be(h.bits_per_pixel) != 32)
        throw std::runtime_error("framebuffer is not 32 bits per pixel");
    // An XWD file is the header, then the colour table, then the pixels. header_size also covers
    // the window name behind the fixed fields, so sizeof(XWDFileHeader) would not do here.
    pixels_ = map_ + be(h.header_size) + be(h.ncolors) * sizeof(XWDColor);
}

Framebuffer Framebuffer::from_ppm(const std::string &path)
{
    Framebuffer fb;
    const std::string data = read_file(path);
    std::istringstream in(data);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();  // the one white space before the pixels
    const size_t start = size_t(in.tellg());
    if (!in || magic != "P6" || max != 255 || w <= 0 || h <= 0 ||
        data.size() - start < size_t(w) * size_t(h) * 3)
        return fb;
    // Blue, green, red and a spare byte, as a 32-bit XWD framebuffer holds a pixel.
    fb.owned_.resize(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < size_t(w) * size_t(h); i++) {
        const char *rgb = &data[start + i * 3];
        fb.owned_[i * 4] = uint8_t(rgb[2]);
        fb.owned_[i * 4 + 1] = uint8_t(rgb[1]);
        fb.owned_[i * 4 + 2] = uint8_t(rgb[0]);
    }
    fb.pixels_ = fb.owned_.data();
    fb.width_ = w;
    fb.height_ = h;
    fb.bytes_per_line_ = w * 4;
    return fb;
}

Framebuffer::~Framebuffer()
{
    if (map_)
        munmap(const_cast<uint8_t *>(map_), size_);
}

Framebuffer::Framebuffer(Framebuffer &&o) noexcept
{
    *this = std::move(o);
}

Framebuffer &Framebuffer::operator=(Framebuffer &&o) noexcept
{
    std::swap(map_, o.map_);
    std::swap(size_, o.size_);
    std::swap(owned_, o.owned_);
    std::swap(pixels_, o.pixels_);
    std::swap(width_, o.width_);
    std::swap(height_, o.height_);
    std::swap(bytes_per_line_, o.bytes_per_line_);
    return *this;
}

uint32_t Framebuffer::pixel(int x, int y) const
{
    // A point off the screen gives a value with the top byte set, which no 24-bit colour equals,
    // so count() never counts it as a match.
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0xFFFFFFFF;
    uint32_t v;
    // Rows are bytes_per_line_ apart, which may exceed width times 4. With 4096 bytes per line,
    // pixel (10, 2) is at 2 * 4096 + 10 * 4 = 8232. The mask below drops the unused top byte.
    memcpy(&v, pixels_ + size_t(y) * size_t(bytes_per_line_) + size_t(x) * 4, 4);
    return v & 0xFFFFFF;
}

long Framebuffer::count(uint32_t rgb, int x, int y, int w, int h) const
{
    long n = 0;
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++)
            n += pixel(i, j) == rgb;
    return n;
}

long Framebuffer::count_not(uint32_t rgb, int x, int y, int w, int h) const
{
    // Points off the screen count as "not": for a 10 by 10 area with its right half beyond the
    // edge, those 50 points are always in the result.
    return long(w) * h - count(rgb, x, y, w, h);
}

bool save_png(const Framebuffer &fb, const std::string &path, int x, int y, int w, int h)
{
    // A negative size means the full screen size, not what is left from x or y on. With x = 100
    // and w = -1 the last 100 columns lie off the screen and come out white.
    if (w < 0)
        w = fb.width();
    if (h < 0)
        h = fb.height();
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            const uint32_t p = fb.pixel(x + i, y + j);
            uint8_t *o = &rgb[(size_t(j) * size_t(w) + size_t(i)) * 3];
            o[0] = uint8_t(p >> 16);
            o[1] = uint8_t(p >> 8);
            o[2] = uint8_t(p);
        }
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    image.format = PNG_FORMAT_RGB;
    // The first 0 keeps the samples as 8 bits, the second is the row stride, where 0 means rows
    // packed without padding, as rgb is filled above.
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// --- Processes ---------------------------------------------------------------

// How a child is set up before exec; everything the test process holds stays out of it.
struct Launch {
    std::vector<std::string> argv;  // argv[0]: a path, or a name looked up in PATH
    std::vector<std::string> env;   // NAME=value sets, NAME alone (no '=') unsets
    std::string cwd;                // "" keeps the test's own
    std::string out = "/dev/null", err = "/dev/null";  // err "" keeps the test's own
    int fd3 = -1;  // a descriptor the child gets as 3 (-displayfd 3)
    // In bytes for each file the child writes; negative sets no limit.
    long file_size_limit = -1;
};

// Forks and execs in a process group of its own, so that a kill takes its children too.
static pid_t launch(const Launch &l)
{
    const pid_t pid = fork();
    if (pid == -1)
        fail("fork");
    // The parent does not wait for the exec. A step that fails in the child shows only later, as
    // the exit status the parent collects.
    if (pid != 0)
        return pid;
    // The group's id equals the child's pid, which is why the owners of a child signal -pid.
    setpgid(0, 0);
    or_exit(l.cwd.empty() || chdir(l.cwd.c_str()) == 0, child_chdir_failed);
    for (const auto &e : l.env) {
        // Split at the first '=', so "A=b=c" sets A to "b=c" and "A=" sets it to the empty string.
        const auto eq = e.find('=');
        if (eq == std::string::npos)
            unsetenv(e.c_str());
        else
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    // When fd3 is 0, 1 or 2 itself, the dup2s below would replace it: move it up first.
    const int keep = l.fd3 >= 0 ? fcntl(l.fd3, F_DUPFD, 10) : -1;
    or_exit(l.fd3 < 0 || keep != -1, child_dup2_failed);
    const int in = open("/dev/null", O_RDONLY);
    or_exit(in != -1, child_open_null_failed);
    // No O_CREAT: the file must exist already, as those from temp_file() do. A relative path is
    // taken from the new working directory, since the chdir came first.
    const int out = open(l.out.c_str(), O_WRONLY | O_TRUNC);
    or_exit(out != -1, child_open_out_failed);
    // With an empty err this is 2, and the dup2 of 2 onto itself below changes nothing.
    const int err = l.err.empty() ? 2 : open(l.err.c_str(), O_WRONLY | O_TRUNC);
    or_exit(err != -1, child_open_err_failed);
    or_exit(dup2(in, 0) == 0 && dup2(out, 1) == 1 && dup2(err, 2) == 2, child_dup2_failed);
    // Comes after 0 to 2 are in place, since in, out or err may itself have been opened as 3 and
    // is replaced here.
    or_exit(keep == -1 || dup2(keep, 3) == 3, child_dup2_failed);
    if (l.file_size_limit >= 0) {
        // Writes beyond the limit fail with EFBIG instead of killing the program.
        const struct rlimit lim = {rlim_t(l.file_size_limit), rlim_t(l.file_size_limit)};
        or_exit(setrlimit(RLIMIT_FSIZE, &lim) == 0, child_setrlimit_failed);
        // An ignored signal stays ignored across exec, whereas a handler would be reset.
        or_exit(signal(SIGXFSZ, SIG_IGN) != SIG_ERR, child_setrlimit_failed);
    }
    // The test runner's signal state must not leak into the program.
    sigset_t none;
    // The blocked-signal mask is inherited through fork and exec; a program that waits for a
    // signal blocked by the runner would never get it.
    sigemptyset(&none);
    or_exit(sigprocmask(SIG_SETMASK, &none, nullptr) == 0, child_sigmask_failed);
    // The test's own devices and servers are not the program's.
    or_exit(close_range(keep == -1 ? 3 : 4, ~0U, 0) == 0, child_close_range_failed);
    std::vector<char *> args;
    for (const auto &a : l.argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // Searches the PATH as changed by l.env. The call returns only on failure, which the next line
    // reports.
    execvp(args[0], args.data());
    _exit(child_exec_failed);
}

// --- X servers ---------------------------------------------------------------

// Starts an X server that picks a free display itself and tells it through -displayfd.
static XServer start_server(const std::vector<std::string> &argv, const std::string &fbdir,
                            const std::string &display_env)
{
    int p[2];
    if (pipe(p) == -1)
        fail("pipe");
    Launch l;
    l.argv = argv;
    l.fd3 = p[1];
    if (!display_env.empty())
        l.env = {"DISPLAY=" + display_env};
    // An empty err leaves the server on the test's own stderr, so setting this variable makes its
    // messages visible.
    if (getenv("TOUCHCAL_SERVER_LOG"))
        l.err = "";
    pid_t pid;
    try {
        pid = launch(l);
    } catch (...) {
        close(p[0]);
        close(p[1]);
        throw;
    }
    // The child must hold the only write end. With this copy open, a server that dies early would
    // never read as end of file, and the loop would sit out its full 20 seconds.
    close(p[1]);
    XServer s;
    s.pid = pid;
    s.fbdir = fbdir;
    std::string number;
    char c = 0;
    // The server writes its display number once it accepts connections; one that hangs on
    // the way is killed after a deadline.
    const auto start = Clock::now();
    struct pollfd ready = {.fd = p[0], .events = POLLIN, .revents = 0};
    // Waits in slices of 100 ms so that the deadline is looked at even when the server stays
    // silent.
    while (seconds_since(start) < 20.0 && poll(&ready, 1, 100) >= 0) {
        if (!ready.revents)
            continue;
        // For "7\n" the loop collects "7" and stops at the newline; end of file stops it with c
        // still holding the last digit.
        if (read(p[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(p[0]);
    // Without the newline the number may be cut short, "1" out of "12", so it counts as a failed
    // start.
    if (number.empty() || c != '\n') {
        kill(-pid, SIGKILL);
        int st;
        waitpid(pid, &st, 0);
        // The throw runs the destructor of s, which would otherwise signal a pid that has been
        // reaped; it still removes fbdir.
        s.pid = -1;
        throw std::runtime_error("X server " + argv[0] + " did not start");
    }
    s.number = std::stoi(number);
    return s;
}

XServer start_xvfb(int w, int h, const std::vector<std::string> &extra)
{
    char tmpl[] = "/tmp/touchcal-fb-XXXXXX";
    if (!mkdtemp(tmpl))
        fail("mkdtemp");
    // Descriptor 3 is the pipe that start_server() passes as fd3. Depth 24 is stored in 32 bits
    // per pixel, the one layout Framebuffer accepts. -noreset keeps the server from starting
    // afresh when its last client leaves.
    std::vector<std::string> argv = {
        "Xvfb",    "-displayfd", "3",
        "-screen", "0",          std::to_string(w) + "x" + std::to_string(h) + "x24",
        "-fbdir",  tmpl,         "-nolisten",
        "tcp",     "-noreset"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return start_server(argv, tmpl, "");
}

// Runs as a client of the outer server, which must outlive it. It has no framebuffer directory, so
// its screen is seen through the outer one.
XServer start_xephyr(const XServer &outer, int w, int h)
{
    return start_server({"Xephyr", "-displayfd", "3", "-screen",
                         std::to_string(w) + "x" + std::to_string(h), "-nolisten", "tcp",
                         "-noreset"},
                        "", outer.name());
}

// Leaves fbdir for the destructor. Setting pid to -1 makes a second call, and the destructor's own
// kill, do nothing.
void XServer::kill_now()
{
    if (pid > 0) {
        kill(-pid, SIGKILL);
        int st;
        waitpid(pid, &st, 0);
        pid = -1;
    }
}

XServer::~XServer()
{
    if (pid > 0) {
        // SIGTERM first lets the server remove its socket and lock file; SIGKILL follows only if
        // it has not ended within 3 seconds.
        kill(-pid, SIGTERM);
        int st;
        if (!wait_until([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 3.0))
            kill_now();
        pid = -1;
    }
    if (!fbdir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(fbdir, ec);
    }
}

XServer::XServer(XServer &&o) noexcept
{
    *this = std::move(o);
}

XServer &XServer::operator=(XServer &&o) noexcept
{
    std::swap(pid, o.pid);
    std::swap(number, o.number);
    std::swap(fbdir, o.fbdir);
    return *this;
}

bool press_key(const XServer &server, const std::string &key)
{
    const std::string cmd = "DISPLAY=" + server.name() + " xdotool key " + key + " 2>/dev/null";
    // False when xdotool is not installed as well as when it fails, since the shell then returns a
    // nonzero status too.
    return system(cmd.c_str()) == 0;
}

// --- Wayland compositors ----------------------------------------------------

std::string own_x_displays()
{
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) == -1)
        return std::string("unshare: ") + strerror(errno);
    // The new socket directory must not reach the machine's own mount namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == -1)
        return std::string("making / private: ") + strerror(errno);
    if (mkdir("/tmp/.X11-unix", 01777) == -1 && errno != EEXIST)  // a machine without X yet
        return std::string("/tmp/.X11-unix: ") + strerror(errno);
    if (mount("tmpfs", "/tmp/.X11-unix", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == -1)
        return std::string("mounting /tmp/.X11-unix: ") + strerror(errno);
    return "";
}

static constexpr uid_t nobody = 65534;

// A compositor's runtime directory, mode 0700 as Wayland wants it, owned by its user.
static std::string runtime_dir(uid_t owner)
{
    char tmpl[] = "/tmp/touchcal-wl-XXXXXX";
    if (!mkdtemp(tmpl))
        fail("mkdtemp");
    if (chown(tmpl, owner, owner) == -1)
        fail("chown");
    return tmpl;
}

// What the compositor's user runs: the command itself for root, through setpriv for nobody.
static std::vector<std::string> as_user(uid_t user, const std::vector<std::string> &argv)
{
    std::vector<std::string> a;
    if (user != 0)
        a = {"setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
             "--clear-groups"};
    a.insert(a.end(), argv.begin(), argv.end());
    return a;
}

// sway reports its displays from a command of its configuration, once its Xwayland admits root.
static const char sway_up[] = R"(xhost +si:localuser:root >/dev/null || exit 1
echo "$DISPLAY $WAYLAND_DISPLAY $SWAYSOCK" >"$XDG_RUNTIME_DIR/up.new"
mv "$XDG_RUNTIME_DIR/up.new" "$XDG_RUNTIME_DIR/up"
)";

// weston's panel stays: the programs must cover it.
static const char weston_ini[] = "[core]\nxwayland=true\n[shell]\nlocking=false\n";

Compositor::Compositor(CompositorKind kind, int w, int h) : kind_(kind)
{
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    Launch l;
    if (getenv("TOUCHCAL_SERVER_LOG"))
        l.err = "";
    if (kind == CompositorKind::sway) {
        dir_ = runtime_dir(nobody);
        write_file(dir_ + "/up.sh", sway_up);
        write_file(dir_ + "/config", "output HEADLESS-1 mode " + size +
                                         "\nxwayland force\nexec sh " + dir_ + "/up.sh\n");
        l.argv = as_user(nobody, {"sway", "-c", dir_ + "/config"});
        l.env = {"XDG_RUNTIME_DIR=" + dir_, "HOME=" + dir_, "WLR_BACKENDS=headless",
                 "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "DISPLAY", "WAYLAND_DISPLAY"};
    } else {
        outer_ = start_xvfb(w, h);
        dir_ = runtime_dir(0);
        write_file(dir_ + "/weston.ini", weston_ini);
        wayland_display_ = "wayland-1";
        l.argv = {"weston", "--backend=x11-backend.so", "--width=" + std::to_string(w),
                  "--height=" + std::to_string(h), "--xwayland", "--socket=" + wayland_display_,
                  "--config=" + dir_ + "/weston.ini", "--log=" + dir_ + "/log"};
        l.env = {"DISPLAY=" + outer_.name(), "XDG_RUNTIME_DIR=" + dir_, "WAYLAND_DISPLAY"};
    }
    pid_ = launch(l);
    // Up once its Xwayland's display is known: sway's report, weston's log line.
    std::string sway_socket;
    const bool up = wait_until(
        [&] {
            if (kind == CompositorKind::sway) {
                std::istringstream report(read_file(dir_ + "/up"));
                report >> x_display_ >> wayland_display_ >> sway_socket;
            } else {
                const std::string log = read_file(dir_ + "/log");
                const std::string line = "xserver listening on display ";
                const size_t at = log.find(line);
                const size_t end = log.find('\n', at);
                if (at != std::string::npos && end != std::string::npos)
                    x_display_ = log.substr(at + line.size(), end - at - line.size());
            }
            return !x_display_.empty() && kill(pid_, 0) == 0;
        },
        20.0, 0.01);
    if (!up) {
        stop();
        throw std::runtime_error(std::string(kind == CompositorKind::sway ? "sway" : "weston") +
                                 " did not come up with its Xwayland");
    }
    if (kind == CompositorKind::sway)
        add_sway_keyboard(sway_socket);
}

// A kiosk's keyboard is there before any window maps; a virtual keyboard that comes with its
// first key loses it to sway's focus. So one is made at once, kept to the end (it types
// nothing within a day), and each key comes through another.
void Compositor::add_sway_keyboard(const std::string &sway_socket)
{
    Launch l;
    l.argv = as_user(nobody, {"wtype", "-s", "86400000", "-k", "F24"});
    l.env = {"XDG_RUNTIME_DIR=" + dir_, "WAYLAND_DISPLAY=" + wayland_display_};
    keyboard_pid_ = launch(l);
    const bool listed = wait_until(
        [&] {
            return run_client({"swaymsg", "-s", sway_socket, "-r", "-t", "get_inputs"})
                       .out.find("\"type\": \"keyboard\"") != std::string::npos;
        },
        10.0, 0.01);
    if (!listed) {
        stop();
        throw std::runtime_error("sway did not take a virtual keyboard");
    }
}

Compositor::~Compositor()
{
    stop();
}

// Ends a process group of ours: its leader politely, then what is left of the group for good.
// Signalled together, the group's Xwayland went first and sway, still running, started
// another through a new process of the group, which then waited for ever. The rest is
// killed once the leader has ended and before it is reaped, while the group's id is ours.
static void end_group(pid_t &pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    const auto ended = [&] {
        siginfo_t info = {};
        return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
    };
    wait_until(ended, 3.0);
    kill(-pid, SIGKILL);
    int st;
    waitpid(pid, &st, 0);
    pid = -1;
}

void Compositor::stop()
{
    end_group(keyboard_pid_);
    end_group(pid_);
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }
}

Exit Compositor::run_client(const std::vector<std::string> &argv) const
{
    const std::vector<std::string> a = as_user(kind_ == CompositorKind::sway ? nobody : 0, argv);
    Process p(a[0], std::vector<std::string>(a.begin() + 1, a.end()),
              {"XDG_RUNTIME_DIR=" + dir_, "WAYLAND_DISPLAY=" + wayland_display_}, dir_);
    return p.wait(10.0);
}

static bool succeeded(const Exit &e)
{
    return e.exited && e.status == 0;
}

Framebuffer Compositor::screen() const
{
    if (kind_ == CompositorKind::weston)
        return outer_.framebuffer();  // weston's window fills the Xvfb
    // grim writes as sway's user, into its runtime directory.
    const std::string path = dir_ + "/screen.ppm";
    if (!succeeded(run_client({"grim", "-t", "ppm", path})))
        return Framebuffer();
    return Framebuffer::from_ppm(path);
}

bool Compositor::press_key(const std::string &key) const
{
    if (kind_ == CompositorKind::weston)
        return support::press_key(outer_, key);  // weston reads its window's keyboard
    return succeeded(run_client({"wtype", "-k", key}));
}

// --- Programs under test ----------------------------------------------------

static std::string temp_file(const char *what)
{
    // mkstemp creates the file, which launch() needs because it opens the output without creating
    // it. The caller has to unlink it.
    std::string tmpl = std::string("/tmp/touchcal-") + what + "-XXXXXX";
    const int fd = mkstemp(tmpl.data());
    if (fd == -1)
        fail("mkstemp");
    close(fd);
    return tmpl;
}

// Output goes to files rather than pipes, so a program that prints a lot never blocks on a test
// that is not reading, and out() can look at it while the program runs.
Process::Process(const std::string &exe, const std::vector<std::string> &args,
                 const std::vector<std::string> &env, const std::string &cwd, long file_size_limit)
    : out_path_(temp_file("out")), err_path_(temp_file("err"))
{
    Launch l;
    l.argv.push_back(exe);
    l.argv.insert(l.argv.end(), args.begin(), args.end());
    l.env = env;
    l.cwd = cwd;
    l.out = out_path_;
    l.err = err_path_;
    l.file_size_limit = file_size_limit;
    started_ = Clock::now();
    pid_ = launch(l);
}

Process::~Process()
{
    // Once reaped, the pid may belong to another process, so only a child not yet collected is
    // signalled.
    if (!reaped_ && pid_ > 0) {
        kill(-pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
    }
    unlink(out_path_.c_str());
    unlink(err_path_.c_str());
}

// Also collects the child: the first call that finds it ended fills in exit_, and later calls
// return false without another waitpid. An exit with 2 gives exited, status 2 and signal 0; death
// by SIGKILL gives status -1 and signal 9.
bool Process::running()
{
    if (reaped_)
        return false;
    int st;
    if (waitpid(pid_, &st, WNOHANG) != pid_)
        return true;
    reaped_ = true;
    exit_.seconds = seconds_since(started_);
    exit_.exited = WIFEXITED(st);
    exit_.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    exit_.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    return false;
}

std::string Process::out() const
{
    return read_file(out_path_);
}

// A program still running at the deadline is killed with its group and reported with signal
// SIGKILL and the time it had. Calling again after the end returns the same result, with the
// output files read anew.
Exit Process::wait(double timeout_seconds)
{
    if (!wait_until([&] { return !running(); }, timeout_seconds, 0.002)) {
        kill(-pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
        reaped_ = true;
        exit_ = Exit{};
        exit_.seconds = seconds_since(started_);
        exit_.signal = SIGKILL;
    }
    exit_.out = read_file(out_path_);
    exit_.err = read_file(err_path_);
    return exit_;
}

// --- Devices -----------------------------------------------------------------

FifoDevice::FifoDevice(const std::string &path)
{
    // Clears what an earlier device left at the path; mkfifo would fail with EEXIST.
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) == -1)
        fail("mkfifo " + path);
    // Read-write, so that opening never blocks and the FIFO never reads as end of file.
    fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd_ == -1)
        fail("open " + path);
}

FifoDevice::~FifoDevice()
{
    close_writer();
}

// This descriptor is the writer that keeps the FIFO open, so once it is closed a reader that
// empties the pipe gets end of file.
void FifoDevice::close_writer()
{
    if (fd_ != -1)
        close(fd_);
    fd_ = -1;
}

size_t FifoDevice::write_records(const std::vector<input_event> &records, double timeout_seconds)
{
    // Writes of at most PIPE_BUF bytes are all or nothing, so whole records only ever
    // reach the pipe, as from a real device, even when it fills up.
    constexpr size_t per_write = PIPE_BUF / sizeof(input_event);
    const auto start = Clock::now();
    size_t i = 0;
    while (i < records.size()) {
        // With 24-byte records and a PIPE_BUF of 4096, per_write is 170, so 400 records go out as
        // 170, 170 and 60.
        const size_t n = std::min(per_write, records.size() - i);
        const ssize_t w = write(fd_, &records[i], n * sizeof(input_event));
        if (w == -1 && (errno == EAGAIN || errno == EINTR)) {
            // A program that stopped reading must fail the test, not hang it.
            if (seconds_since(start) > timeout_seconds)
                break;
            sleep_for(0.001);  // full: let the reader drain it
            continue;
        }
        if (w != ssize_t(n * sizeof(input_event)))
            fail("write to FIFO");
        i += n;
    }
    // In bytes, and less than the whole when the deadline cut the writing short; the caller
    // compares it with the size it meant to send.
    return i * sizeof(input_event);
}

std::vector<input_event> FifoDevice::touch(int32_t x, int32_t y)
{
    return TouchScript().touch(x, y).records();
}

static double wall_seconds()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The process's device clock in microseconds, from the real time of the first batch on.
static std::atomic<int64_t> device_clock{0};

static int64_t microseconds(double seconds)
{
    return int64_t(std::llround(seconds * 1e6));
}

TouchScript &TouchScript::after(double seconds)
{
    gap_ = seconds;
    return *this;
}

TouchScript &TouchScript::begin_batch(double usual_gap)
{
    int64_t expected = 0;
    device_clock.compare_exchange_strong(expected, microseconds(wall_seconds()));
    const int64_t gap = microseconds(gap_ >= 0 ? gap_ : usual_gap);
    const int64_t t = device_clock.fetch_add(gap) + gap;  // threads' scripts interleave
    stamp_ = {.tv_sec = time_t(t / 1000000), .tv_usec = suseconds_t(t % 1000000)};
    gap_ = -1;
    return *this;
}

TouchScript &TouchScript::add(uint16_t type, uint16_t code, int32_t value)
{
    input_event ev = input_record(type, code, value);
    ev.time = stamp_;
    records_.push_back(ev);
    return *this;
}

TouchScript &TouchScript::end_batch()
{
    batches_++;
    return add(EV_SYN, SYN_REPORT, 0);
}

TouchScript &TouchScript::press(int32_t x, int32_t y)
{
    begin_batch(hand_pace);
    return add(EV_KEY, BTN_TOUCH, 1).add(EV_ABS, ABS_X, x).add(EV_ABS, ABS_Y, y).end_batch();
}

TouchScript &TouchScript::move(int32_t x, int32_t y)
{
    return begin_batch(0.01).add(EV_ABS, ABS_X, x).add(EV_ABS, ABS_Y, y).end_batch();
}

TouchScript &TouchScript::move_x(int32_t x)
{
    return begin_batch(0.01).add(EV_ABS, ABS_X, x).end_batch();
}

TouchScript &TouchScript::move_y(int32_t y)
{
    return begin_batch(0.01).add(EV_ABS, ABS_Y, y).end_batch();
}

TouchScript &TouchScript::lift()
{
    return begin_batch(0).add(EV_KEY, BTN_TOUCH, 0).end_batch();
}

PtyDevice::PtyDevice(const std::string &link_path) : link_(link_path)
{
    char name[256];
    // The slave stays open here as well, so the terminal does not hang up when the program under
    // test closes its port.
    if (openpty(&master_, &slave_, name, nullptr, nullptr) == -1)
        fail("openpty");
    slave_path_ = name;
    if (fcntl(master_, F_SETFL, O_NONBLOCK) == -1)  // a port nobody reads must not hang the test
        fail("fcntl O_NONBLOCK on pty");
    unlink(link_path.c_str());
    if (symlink(name, link_path.c_str()) == -1)
        fail("symlink " + link_path);
}

PtyDevice::~PtyDevice()
{
    close_master();
    if (slave_ != -1)
        close(slave_);
    unlink(link_.c_str());
}

// Hangs up the terminal for a program that still has the port open, like a pulled cable.
void PtyDevice::close_master()
{
    if (master_ != -1)
        close(master_);
    master_ = -1;
}

size_t PtyDevice::write_bytes(const std::vector<uint8_t> &bytes, double timeout_seconds)
{
    const auto start = Clock::now();
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n == -1 && (errno == EAGAIN || errno == EINTR)) {
            if (seconds_since(start) > timeout_seconds)
                break;  // nobody reads the port any more
            sleep_for(0.001);
            continue;
        }
        if (n == -1)
            fail("write to pty");
        // Unlike the FIFO, a terminal may take part of a write, so the count moves on by what it
        // took and the rest follows in order.
        done += size_t(n);
    }
    return done;
}

std::vector<uint8_t> PtyDevice::report(uint16_t x, uint16_t y, uint8_t type, uint8_t status)
{
    std::vector<uint8_t> p = {
        0x55, type, status, uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8), 0, 0};
    // The checksum starts at 170 and keeps the low byte. For type 0x54, status 0x84, x 560 (30 02)
    // and y 610 (62 02) the sum is 621, and 621 - 512 = 109 gives 0x6D as the tenth byte.
    unsigned sum = 0xAA;
    for (uint8_t b : p)
        sum += b;
    p.push_back(uint8_t(sum));
    return p;
}

ProcStat proc_stat(pid_t pid)
{
    // The name before the fields is in parentheses and may hold blanks and parentheses itself.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The last ')' ends the name even for a program called "a) b"; searching from the front would
    // shift every field after it.
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos)
        return {};
    std::istringstream rest(stat.substr(paren + 1));
    ProcStat p;
    std::string skip;
    rest >> p.state;
    // The state is field 3, so skipping fields 4 to 13 leaves utime as the next one.
    for (int field = 4; field < 14; field++)
        rest >> skip;
    long utime = 0, stime = 0;  // fields 14 and 15
    if (!(rest >> utime >> stime))
        return {};
    p.cpu_ticks = utime + stime;
    return p;
}

// The event types, keys, axes and property that make udev's input_id class a device as
// each kind; a keyboard needs the first row of keys (ESC to D) for it.
static bool set_capabilities(int fd, UinputKind kind)
{
    const auto set = [fd](unsigned long request, int value) { return ioctl(fd, request, value) == 0; };
    switch (kind) {
    case UinputKind::touchscreen:
        return set(UI_SET_EVBIT, EV_KEY) && set(UI_SET_KEYBIT, BTN_TOUCH) &&
               set(UI_SET_EVBIT, EV_ABS) && set(UI_SET_ABSBIT, ABS_X) &&
               set(UI_SET_ABSBIT, ABS_Y) && set(UI_SET_PROPBIT, INPUT_PROP_DIRECT);
    case UinputKind::touchpad:
        return set(UI_SET_EVBIT, EV_KEY) && set(UI_SET_KEYBIT, BTN_TOUCH) &&
               set(UI_SET_KEYBIT, BTN_TOOL_FINGER) && set(UI_SET_KEYBIT, BTN_LEFT) &&
               set(UI_SET_EVBIT, EV_ABS) && set(UI_SET_ABSBIT, ABS_X) &&
               set(UI_SET_ABSBIT, ABS_Y) && set(UI_SET_PROPBIT, INPUT_PROP_POINTER);
    case UinputKind::mouse:
        return set(UI_SET_EVBIT, EV_KEY) && set(UI_SET_KEYBIT, BTN_LEFT) &&
               set(UI_SET_KEYBIT, BTN_RIGHT) && set(UI_SET_EVBIT, EV_REL) &&
               set(UI_SET_RELBIT, REL_X) && set(UI_SET_RELBIT, REL_Y);
    case UinputKind::keyboard: {
        bool ok = set(UI_SET_EVBIT, EV_KEY);
        for (int key = KEY_ESC; key <= KEY_D; key++)
            ok = ok && set(UI_SET_KEYBIT, key);
        return ok;
    }
    }
    return false;
}

static bool has_axes(UinputKind kind)
{
    return kind == UinputKind::touchscreen || kind == UinputKind::touchpad;
}

UinputDevice::UinputDevice(const std::string &link_path, const UinputSetup &setup)
    : link_(setup.link ? link_path : "")
{
    fd_ = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ == -1)
        fail("open /dev/uinput");
    bool ok = set_capabilities(fd_, setup.kind);
    for (const int code : {ABS_X, ABS_Y}) {
        uinput_abs_setup abs = {};
        abs.code = uint16_t(code);
        abs.absinfo.minimum = 0;
        abs.absinfo.maximum = setup.max;
        ok = ok && (!has_axes(setup.kind) || ioctl(fd_, UI_ABS_SETUP, &abs) == 0);
    }
    uinput_setup dev = {};
    dev.id = {.bustype = BUS_USB, .vendor = 0x1d50, .product = 0x7063, .version = 1};
    snprintf(dev.name, sizeof dev.name, "%s", setup.name.c_str());
    ok = ok && ioctl(fd_, UI_DEV_SETUP, &dev) == 0 && ioctl(fd_, UI_DEV_CREATE) == 0;
    char sysname[64] = {};
    if (!ok || ioctl(fd_, UI_GET_SYSNAME(sizeof sysname), sysname) < 0)
        fail("set up the uinput device");
    // The evdev node of the new input device, once devtmpfs shows it.
    const std::string sys = "/sys/devices/virtual/input/" + std::string(sysname);
    const bool found = wait_until(
        [&] {
            std::error_code ec;
            for (const auto &e : std::filesystem::directory_iterator(sys, ec))
                if (e.path().filename().string().rfind("event", 0) == 0)
                    node_ = "/dev/input/" + e.path().filename().string();
            return !node_.empty() && file_exists(node_);
        },
        5.0);
    if (!found)
        fail("find the evdev node of " + sys);
    if (link_.empty())
        return;
    unlink(link_.c_str());
    if (symlink(node_.c_str(), link_.c_str()) == -1)
        fail("link " + link_);
}

UinputDevice::~UinputDevice()
{
    destroy();
}

// The kernel's input core drops a value equal to the one it holds, so a second touch at the same x
// reaches the reader without ABS_X.
void UinputDevice::write_records(const std::vector<input_event> &records)
{
    for (const input_event &ev : records)
        if (write(fd_, &ev, sizeof ev) != ssize_t(sizeof ev))
            fail("write to uinput");
}

void UinputDevice::destroy()
{
    if (fd_ == -1)
        return;
    ioctl(fd_, UI_DEV_DESTROY);
    close(fd_);
    fd_ = -1;
    if (!link_.empty())
        unlink(link_.c_str());
}

// rchar counts what all of the process's reads returned, its libraries and files included, so only
// the difference between two calls says anything about a device. A process that is gone gives -1.
long bytes_read(pid_t pid)
{
    std::istringstream io(read_file("/proc/" + std::to_string(pid) + "/io"));
    std::string key;
    long value = -1;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

// Armed means that the process has the device open with O_ASYNC set, which asks for a signal when
// input arrives. The path is resolved first because the links in /proc name the real node, not the
// test's link to it.
bool device_armed(pid_t pid, const std::string &path)
{
    std::error_code ec;
    const auto device = std::filesystem::canonical(path, ec);
    if (ec)
        return false;
    const std::string proc = "/proc/" + std::to_string(pid);
    for (const auto &fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
        if (std::filesystem::read_symlink(fd.path(), ec) != device)
            continue;
        std::istringstream info(read_file(proc + "/fdinfo/" + fd.path().filename().string()));
        std::string key, octal;
        // fdinfo gives the flags in octal: on x86 O_ASYNC is 020000, so "flags: 0120002" is armed
        // and "flags: 0100002" is not. Values of other fields pass through as keys that match
        // nothing.
        while (info >> key)
            if (key == "flags:" && info >> octal && (std::stoul(octal, nullptr, 8) & O_ASYNC))
                return true;
    }
    return false;
}

std::string program_path(const std::string &name)
{
    return std::string(TOUCHCAL_TEST_BIN) + "/" + name;
}

}  // namespace support
