#include "core/calfile.h"

#include "core/wide.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace calfile {

// A byte as a message names it.
struct Named {
    char text[16];
};

static Named describe(char c)
{
    Named n;
    if (c == '\n' || c == '\r')
        snprintf(n.text, sizeof n.text, "a line break");
    else if (c == ' ' || c == '\t')
        snprintf(n.text, sizeof n.text, "a blank");
    else if (c >= 0x21 && c < 0x7F)
        snprintf(n.text, sizeof n.text, "'%c'", c);
    else
        snprintf(n.text, sizeof n.text, "the byte 0x%02X", unsigned(static_cast<unsigned char>(c)));
    return n;
}

// The verdict, and what is wrong written into the result's own buffer.
[[gnu::format(printf, 3, 4)]] static void fail(Parsed &r, Verdict v, const char *format, ...)
{
    r.verdict = v;
    va_list args;
    va_start(args, format);
    vsnprintf(r.problem, sizeof r.problem, format, args);
    va_end(args);
}

static const char *const names[7] = {"det", "xa", "xb", "xc", "ya", "yb", "yc"};

Parsed parse(std::string_view text)
{
    Parsed r{Verdict::well_formed, {}, ""};
    int32_t *const out[7] = {&r.c.det, &r.c.xa, &r.c.xb, &r.c.xc, &r.c.ya, &r.c.yb, &r.c.yc};
    const size_t size = text.size();
    size_t pos = 0;
    for (int k = 0; k < 7; k++) {
        const int n = k + 1;  // "number n (name)" in every message below
        const size_t start = pos;
        const bool negative = pos < size && text[pos] == '-';
        if (negative)
            pos++;
        // A value is judged by its value: leading zeros count for nothing. Eleven significant
        // digits are already beyond 32 bits; counting on keeps the value from overflowing
        // while the rest is still checked.
        int64_t value = 0;
        size_t digits = 0, significant = 0;
        for (; pos < size && text[pos] >= '0' && text[pos] <= '9'; pos++, digits++) {
            if (significant == 0 && text[pos] == '0')
                continue;
            if (significant++ < 11)
                value = value * 10 + (text[pos] - '0');
        }
        if (pos == size) {
            if (size == 0)
                fail(r, Verdict::truncated, "the file is empty");
            else
                fail(r, Verdict::truncated, "the text ends %s number %d (%s), after %zu bytes",
                     digits || negative ? "inside" : "before", n, names[k], pos);
            return r;
        }
        if (digits == 0) {
            fail(r, Verdict::malformed, "%s at byte %zu where number %d (%s) should be",
                 describe(text[pos]).text, pos + 1, n, names[k]);
            return r;
        }
        if (text[pos] != ',') {
            fail(r, Verdict::malformed,
                 "%s at byte %zu after number %d (%s) where a comma should be",
                 describe(text[pos]).text, pos + 1, n, names[k]);
            return r;
        }
        if (negative)
            value = -value;
        if (significant > 10 || value < INT32_MIN || value > INT32_MAX) {
            fail(r, Verdict::out_of_range,
                 "number %d (%s), %.*s, is outside the signed 32-bit range", n, names[k],
                 int(pos - start), text.data() + start);
            return r;
        }
        *out[k] = int32_t(value);
        pos++;  // the comma
    }
    // One line break after the seventh comma, as a text editor leaves it, is no fault.
    const size_t rest = size - pos;
    if (rest == 1 && text[pos] == '\n') {
        r.line_break = "LF";
        pos = size;
    } else if (rest == 2 && text[pos] == '\r' && text[pos + 1] == '\n') {
        r.line_break = "CR LF";
        pos = size;
    }
    if (pos < size)
        fail(r, Verdict::malformed,
             "%s at byte %zu after the seventh comma, where the file should end",
             describe(text[pos]).text, pos + 1);
    else if (r.c.det == 0)
        fail(r, Verdict::zero_divisor,
             "the divisor (the first number) is 0, so no touch can be mapped (as when the three "
             "calibration touches lie on one line)");
    return r;
}

// x / d as an IEEE double division gives it, for x an integer or 0 and d not 0: with
// integers, so that the 32-bit x86 floating-point unit does not round it twice.
static double divide(double x, int32_t d)
{
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    const bool negative = (bits >> 63) != (d < 0);
    if ((bits << 1) == 0)
        return negative ? -0.0 : 0.0;
    // x = significand x 2^exponent. The quotient keeps 64 bits more than the significand, so
    // the remainder never matters: significand x 2^64 = q |d| + r, and a tie between two
    // doubles makes q, and with it r, a multiple of 2^32, which r < |d| is not unless 0.
    const uint64_t significand = (bits & ((uint64_t(1) << 52) - 1)) | uint64_t(1) << 52;
    const int exponent = int((bits >> 52) & 0x7ff) - 1075;
    const Wide q = quotient(Wide{0, significand}, uint32_t(d < 0 ? -int64_t(d) : d));
    return nearest_double(negative, q, exponent - 64);
}

Point map(const CalMatrix &c, int32_t tx, int32_t ty)
{
    const Wide x = affine(c.xa, c.xb, c.xc, tx, ty);
    const Wide y = affine(c.ya, c.yb, c.yc, tx, ty);
    return {divide(to_double(x), c.det), divide(to_double(y), c.det)};
}

// What a path names, when it is not a regular file: reading it could block (a FIFO with no
// writer, a terminal) or never end (a device).
static const char *kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return "not a regular file";
}

// Reads the file into text, up to one byte more than max_text, its length to *len; false with
// errno set when it cannot be read, or with *kind set when it is no regular file once links
// are followed. The open never waits (O_NONBLOCK), and what it opened is checked before the
// first read.
static bool read_text(const char *path, char (&text)[max_text + 1], size_t *len,
                      const char **kind)
{
    struct stat st;
    if (stat(path, &st) == -1)
        return false;
    if (!S_ISREG(st.st_mode))  // a socket cannot even be opened
        return *kind = kind_of(st.st_mode), false;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd == -1)
        return false;
    if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode))  // replaced since the stat
        *kind = kind_of(st.st_mode);
    if (*kind) {
        close(fd);
        return false;
    }
    *len = 0;
    while (*len < sizeof text) {
        const ssize_t n = read(fd, text + *len, sizeof text - *len);
        if (n == 0)
            break;
        if (n == -1) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            close(fd);
            errno = e;
            return false;
        }
        *len += size_t(n);
    }
    close(fd);
    return true;
}

Loaded load(const char *program, const char *path, CalMatrix *out, const char **line_break)
{
    char text[max_text + 1];
    size_t len = 0;
    const char *kind = nullptr;
    if (!read_text(path, text, &len, &kind)) {
        if (kind)
            fprintf(stderr, "%s: cannot read %s: it is %s, not a regular file\n", program, path,
                    kind);
        else
            fprintf(stderr, "%s: cannot read %s: %s\n", program, path, strerror(errno));
        return unreadable;
    }
    if (len > max_text) {
        fprintf(stderr, "%s: %s: not well formed: it goes on past byte %zu, far beyond seven "
                        "numbers\n", program, path, max_text);
        return not_well_formed;
    }
    const Parsed p = parse(std::string_view(text, len));
    const char *what = nullptr;
    Loaded status = not_well_formed;
    switch (p.verdict) {
    case Verdict::well_formed:
        *out = p.c;
        if (line_break)
            *line_break = p.line_break;
        return loaded;
    case Verdict::zero_divisor:
        what = "unusable";
        status = unusable;
        break;
    case Verdict::truncated:
        what = "truncated";
        break;
    case Verdict::malformed:
    case Verdict::out_of_range:
        what = "not well formed";
        break;
    }
    fprintf(stderr, "%s: %s: %s: %s\n", program, path, what, p.problem);
    return status;
}

int format(const CalMatrix *m, char *text, size_t size)
{
    return snprintf(text, size, "%d,%d,%d,%d,%d,%d,%d,", m->det, m->xa, m->xb, m->xc, m->ya, m->yb,
                    m->yc);
}

// Follows symbolic links from path to the file they finally name, which need not exist.
static int resolve_links(const char *path, char *out, size_t size)
{
    if (snprintf(out, size, "%s", path) >= int(size))
        return errno = ENAMETOOLONG, -1;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(out, &st) == -1)
            return errno == ENOENT ? 0 : -1;
        if (!S_ISLNK(st.st_mode))
            return 0;
        char target[PATH_MAX];
        const ssize_t n = readlink(out, target, sizeof target - 1);
        if (n == -1)
            return -1;
        target[n] = '\0';
        if (target[0] == '/') {
            if (snprintf(out, size, "%s", target) >= int(size))
                return errno = ENAMETOOLONG, -1;
        } else {
            // A relative target is relative to the directory holding the link.
            char *slash = strrchr(out, '/');
            const size_t keep = slash ? size_t(slash - out) + 1 : 0;
            if (keep + size_t(n) + 1 > size)
                return errno = ENAMETOOLONG, -1;
            memmove(out + keep, target, size_t(n) + 1);
        }
    }
    errno = ELOOP;
    return -1;
}

// The whole text from the file's start: a short write is followed by another, so that a
// failure is told by the error that stopped it (a full disk, a file-size limit).
static int write_all(int fd, const char *text, size_t len)
{
    for (size_t done = 0; done < len;) {
        const ssize_t n = pwrite(fd, text + done, len - done, off_t(done));
        if (n == -1 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;  // a write that takes nothing and says no more
        if (n <= 0)
            return -1;
        done += size_t(n);
    }
    return 0;
}

// Makes the rename itself durable, where the directory can be opened: a directory of mode
// 0333 cannot, and a file system that cannot flush one says so with EINVAL. Either way the
// file is in place already, so nothing here decides the save.
static void sync_directory(const char *target)
{
    char dir[PATH_MAX];
    const char *slash = strrchr(target, '/');
    if (!slash)
        snprintf(dir, sizeof dir, ".");
    else if (slash == target)
        snprintf(dir, sizeof dir, "/");
    else
        snprintf(dir, sizeof dir, "%.*s", int(slash - target), target);
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1)
        return;
    fsync(fd);
    close(fd);
}

enum class Saved { failed, renamed, in_place };

// Whether a step succeeded; a failed one leaves its error in *err, unless an earlier step
// failed first: the first failure is the reason.
static bool step(bool ok, int *err)
{
    if (!ok && *err == 0)
        *err = errno ? errno : EIO;
    return ok;
}

// Only an existing regular file is rewritten: a missing one would need the directory that
// has just refused a file, and opening a FIFO or a device would block or write elsewhere.
static bool is_regular_file(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The way left when no new file can take the old one's place. The text from offset 0 and
// the cut to its length; a failure on the way may leave the old text partly overwritten.
// When there is no file to rewrite, *err keeps why the new file was refused.
static Saved rewrite_in_place(const char *target, const char *text, size_t len, int *err)
{
    if (!is_regular_file(target))
        return Saved::failed;
    *err = 0;
    const int fd = open(target, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (!step(fd != -1, err))
        return Saved::failed;
    bool ok = step(write_all(fd, text, len) == 0, err);
    ok = ok && step(ftruncate(fd, off_t(len)) == 0, err);
    ok = ok && step(fsync(fd) == 0, err);
    ok = step(close(fd) == 0, err) && ok;
    return ok ? Saved::in_place : Saved::failed;
}

// The directory takes no new file (a user who may write only the file, a read-only root
// with the file bound in), or the rename cannot replace the target (a mount point).
static bool new_file_refused(int err)
{
    return err == EACCES || err == EPERM || err == EROFS;
}
static bool rename_refused(int err)
{
    return err == EBUSY || err == EXDEV;
}

// The new file lies beside the old one, so that the rename cannot cross file systems.
static int create_new_file(const char *target, char *temp, size_t size)
{
    for (int n = 0; n < 100; n++) {
        snprintf(temp, size, "%s.new-%d-%d", target, int(getpid()), n);
        const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);  // less umask
        if (fd != -1 || errno != EEXIST)
            return fd;
    }
    return -1;
}

static Saved replace_file(const char *target, const char *text, size_t len, int *err)
{
    char temp[PATH_MAX + 32];
    const int fd = create_new_file(target, temp, sizeof temp);
    if (!step(fd != -1, err))
        return new_file_refused(*err) ? rewrite_in_place(target, text, len, err) : Saved::failed;
    struct stat old;
    bool ok = true;
    if (stat(target, &old) == 0)
        ok = step(fchmod(fd, old.st_mode & 07777) == 0, err);  // as a rewrite in place would
    ok = ok && step(write_all(fd, text, len) == 0, err);
    ok = ok && step(fsync(fd) == 0, err);
    ok = step(close(fd) == 0, err) && ok;
    if (ok && step(rename(temp, target) == 0, err))
        return Saved::renamed;
    unlink(temp);
    return ok && rename_refused(*err) ? rewrite_in_place(target, text, len, err) : Saved::failed;
}

int save(const char *path, const CalMatrix *matrix)
{
    char text[96];
    const int len = format(matrix, text, sizeof text);
    char target[PATH_MAX];
    if (resolve_links(path, target, sizeof target) == -1)
        return -1;

    // Every signal that can be held waits until the file is in place or the new one is
    // gone: any of them could end the process with a new file left beside the old one.
    sigset_t held, previous;
    sigfillset(&held);
    sigprocmask(SIG_BLOCK, &held, &previous);
    int err = 0;
    const Saved saved = replace_file(target, text, size_t(len), &err);
    sigprocmask(SIG_SETMASK, &previous, nullptr);

    if (saved == Saved::failed)
        return errno = err, -1;
    if (saved == Saved::renamed)
        sync_directory(target);
    return 0;
}

}  // namespace calfile
