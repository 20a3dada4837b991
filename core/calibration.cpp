#include "core/calibration.h"
#include "core/wide.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

static CalMatrix mat;
CalMatrix *const matrixPtr = &mat;

// Twice the signed area of the touches' triangle: 0 exactly when they lie on one line.
static Wide exact_divisor(const CalPoint *s)
{
    return mul(int64_t(s[0].x) - s[2].x, int64_t(s[1].y) - s[2].y) -
           mul(int64_t(s[0].y) - s[2].y, int64_t(s[1].x) - s[2].x);
}

void setCalibrationMatrix(const CalPoint *d, const CalPoint *s, CalMatrix *m)
{
    // Products of two 32-bit values fit in 64 bits, and so do their differences.
    const int64_t s0x = s[0].x, s0y = s[0].y, s1x = s[1].x, s1y = s[1].y, s2x = s[2].x,
                  s2y = s[2].y;
    const int64_t d0x = d[0].x, d0y = d[0].y, d1x = d[1].x, d1y = d[1].y, d2x = d[2].x,
                  d2y = d[2].y;
    // Cramer's rule on the two difference equations, exactly.
    const Wide v[7] = {
        mul(d0x - d2x, s1y - s2y) - mul(s0y - s2y, d1x - d2x),
        mul(s0x - s2x, d1x - d2x) - mul(s1x - s2x, d0x - d2x),
        mul(s0y, s2x * d1x - s1x * d2x) + mul(s1y, s0x * d2x - s2x * d0x) +
            mul(s2y, s1x * d0x - s0x * d1x),
        mul(d0y - d2y, s1y - s2y) - mul(s0y - s2y, d1y - d2y),
        mul(s0x - s2x, d1y - d2y) - mul(s1x - s2x, d0y - d2y),
        mul(s0y, s2x * d1y - s1x * d2y) + mul(s1y, s0x * d2y - s2x * d0y) +
            mul(s2y, s1x * d0y - s0x * d1y),
        exact_divisor(s),
    };
    // The mapping is a ratio: when a value does not fit in 32 bits, all seven shrink by the
    // same power of two, rounded to nearest, instead of wrapping around.
    int shift = 0;
    for (;; shift++) {
        bool all_fit = true;
        for (const Wide x : v)
            all_fit = all_fit && fits_int32(shift_rounded(x, shift));
        if (all_fit)
            break;
    }
    int32_t *out[7] = {&m->xa, &m->xb, &m->xc, &m->ya, &m->yb, &m->yc, &m->det};
    for (int i = 0; i < 7; i++)
        *out[i] = int32_t(shift_rounded(v[i], shift).lo);
}

// The coarsest controller (8 bits) puts neighbouring targets about 2/3 x 255 = 170 units
// apart; touches closer than a tenth of that are one touch taken twice or a bounce.
static constexpr double min_touch_distance = 16.0;

// How much more controller units per pixel the touches may give along one direction than
// along another. A real screen's map from pixels to controller units is a rotation, mirror
// or swap times the scales of its two axes, so this is their ratio: the screen's aspect
// (up to 16/9, 32/9 for the widest) when both axes have the same range. 8 leaves room for
// unequal ranges; a target touched twice, or a touch that slid toward the line through
// the other two, gives far more.
static constexpr double max_anisotropy = 8.0;

static double distance(CalPoint a, CalPoint b)
{
    return std::hypot(double(a.x) - b.x, double(a.y) - b.y);
}

static bool plausible(const CalPoint *d, const CalPoint *s, Wide divisor)
{
    if (distance(s[0], s[1]) < min_touch_distance || distance(s[0], s[2]) < min_touch_distance ||
        distance(s[1], s[2]) < min_touch_distance)
        return false;
    // The map from pixels to controller units is S D^-1 for the matrices of differences to
    // pair 2; N = S adj(D) is that map times det D, which leaves its anisotropy unchanged.
    const double s00 = double(s[0].x) - s[2].x, s01 = double(s[1].x) - s[2].x;
    const double s10 = double(s[0].y) - s[2].y, s11 = double(s[1].y) - s[2].y;
    const double d00 = double(d[0].x) - d[2].x, d01 = double(d[1].x) - d[2].x;
    const double d10 = double(d[0].y) - d[2].y, d11 = double(d[1].y) - d[2].y;
    const double n00 = s00 * d11 - s01 * d10, n01 = s01 * d00 - s00 * d01;
    const double n10 = s10 * d11 - s11 * d10, n11 = s11 * d00 - s10 * d01;
    // N's singular values p >= q have p^2 + q^2 = |N|^2 and pq = |det N|, so p/q <= k
    // exactly when |N|^2 <= (k + 1/k) |det N|; det N is taken from the exact divisor.
    const double squares = n00 * n00 + n01 * n01 + n10 * n10 + n11 * n11;
    const double det_n = std::fabs(to_double(divisor) * (d00 * d11 - d01 * d10));
    return squares <= (max_anisotropy + 1.0 / max_anisotropy) * det_n;
}

// A bounce or a second tap lies within a small share of the least distance at which a real
// touch for the next target can lie from an accepted one.
static constexpr double repeat_share = 0.1;

bool repeats_a_touch(const CalPoint *d, const CalPoint *s, int count, CalPoint touch)
{
    for (int i = 0; i < count; i++)
        if (distance(touch, s[i]) < min_touch_distance)
            return true;
    const double pixels = count >= 2 ? distance(d[0], d[1]) : 0.0;
    if (pixels == 0.0)
        return false;  // one touch gives no scale; a screen too small for targets none either
    // Controller units per pixel from target 0 to 1: no direction of a real screen has
    // less than 1 / max_anisotropy of it.
    const double least_scale = distance(s[0], s[1]) / pixels / max_anisotropy;
    for (int i = 0; i < count; i++)
        if (distance(touch, s[i]) < repeat_share * least_scale * distance(d[count], d[i]))
            return true;
    return false;
}

// |a tx + b ty + c - target det| <= |det|: the driver's ratio lies within a pixel of target.
static bool within_a_pixel(int32_t a, int32_t b, int32_t c, int32_t det, CalPoint t, int32_t target)
{
    const Wide miss = affine(a, b, c, t.x, t.y) - wide(int64_t(target) * det);
    return (is_negative(miss) ? -miss : miss) <= wide(det < 0 ? -int64_t(det) : det);
}

static bool hits_targets(const CalPoint *d, const CalPoint *s, const CalMatrix *m)
{
    if (m->det == 0)
        return false;
    for (int i = 0; i < 3; i++)
        if (!within_a_pixel(m->xa, m->xb, m->xc, m->det, s[i], d[i].x) ||
            !within_a_pixel(m->ya, m->yb, m->yc, m->det, s[i], d[i].y))
            return false;
    return true;
}

CalRefusal check_calibration(const CalPoint *d, const CalPoint *s, const CalMatrix *m)
{
    const Wide divisor = exact_divisor(s);
    if (divisor == wide(0))
        return CalRefusal::on_one_line;
    if (!plausible(d, s, divisor))
        return CalRefusal::implausible;
    if (!hits_targets(d, s, m))
        return CalRefusal::not_representable;
    return CalRefusal::accepted;
}

int format_calibration(const CalMatrix *m, char *text, size_t size)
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

int save_calibration(const char *path, const CalMatrix *matrix)
{
    char text[96];
    const int len = format_calibration(matrix, text, sizeof text);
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
