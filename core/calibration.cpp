#include "core/calibration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

static CalMatrix mat;
CalMatrix *const matrixPtr = &mat;

using wide = __int128;  // the products of three 32-bit values need 96 bits

// Divides by 2^shift, rounding to nearest, halves away from zero.
static wide scale_down(wide v, int shift)
{
    if (shift == 0)
        return v;
    const wide half = wide(1) << (shift - 1);
    return v >= 0 ? (v + half) >> shift : -((-v + half) >> shift);
}

static bool fits(wide v)
{
    return v >= INT32_MIN && v <= INT32_MAX;
}

void setCalibrationMatrix(const CalPoint *d, const CalPoint *s, CalMatrix *m)
{
    const wide s0x = s[0].x, s0y = s[0].y, s1x = s[1].x, s1y = s[1].y, s2x = s[2].x, s2y = s[2].y;
    const wide d0x = d[0].x, d0y = d[0].y, d1x = d[1].x, d1y = d[1].y, d2x = d[2].x, d2y = d[2].y;
    // Cramer's rule on the two difference equations, exactly.
    const wide v[7] = {
        (d0x - d2x) * (s1y - s2y) - (s0y - s2y) * (d1x - d2x),
        (s0x - s2x) * (d1x - d2x) - (s1x - s2x) * (d0x - d2x),
        s0y * (s2x * d1x - s1x * d2x) + s1y * (s0x * d2x - s2x * d0x) +
            s2y * (s1x * d0x - s0x * d1x),
        (d0y - d2y) * (s1y - s2y) - (s0y - s2y) * (d1y - d2y),
        (s0x - s2x) * (d1y - d2y) - (s1x - s2x) * (d0y - d2y),
        s0y * (s2x * d1y - s1x * d2y) + s1y * (s0x * d2y - s2x * d0y) +
            s2y * (s1x * d0y - s0x * d1y),
        (s0x - s2x) * (s1y - s2y) - (s0y - s2y) * (s1x - s2x),
    };
    // The mapping is a ratio: when a value does not fit in 32 bits, all seven shrink by the
    // same power of two instead of wrapping around.
    int shift = 0;
    for (;; shift++) {
        bool all_fit = true;
        for (wide x : v)
            all_fit = all_fit && fits(scale_down(x, shift));
        if (all_fit)
            break;
    }
    int32_t *out[7] = {&m->xa, &m->xb, &m->xc, &m->ya, &m->yb, &m->yc, &m->det};
    for (int i = 0; i < 7; i++)
        *out[i] = int32_t(scale_down(v[i], shift));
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
        return -1;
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
                return -1;
        } else {
            // A relative target is relative to the directory holding the link.
            char *slash = strrchr(out, '/');
            const size_t keep = slash ? size_t(slash - out) + 1 : 0;
            if (keep + size_t(n) + 1 > size)
                return -1;
            memmove(out + keep, target, size_t(n) + 1);
        }
    }
    errno = ELOOP;
    return -1;
}

static int write_all(int fd, const char *text, size_t len)
{
    while (len > 0) {
        const ssize_t n = write(fd, text, len);
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        text += n;
        len -= size_t(n);
    }
    return 0;
}

// Makes the rename itself durable. A file system that cannot flush a directory says so
// with EINVAL; the file is in place all the same.
static int sync_directory(const char *dir)
{
    const int fd = open(dir, O_RDONLY | O_DIRECTORY);
    if (fd == -1)
        return -1;
    const int r = fsync(fd) == -1 && errno != EINVAL ? -1 : 0;
    close(fd);
    return r;
}

int save_calibration(const char *path, const CalMatrix *matrix)
{
    char text[96];
    const int len = format_calibration(matrix, text, sizeof text);

    char target[PATH_MAX];
    if (resolve_links(path, target, sizeof target) == -1)
        return -1;
    char dir[PATH_MAX];
    const char *slash = strrchr(target, '/');
    if (!slash)
        snprintf(dir, sizeof dir, ".");
    else if (slash == target)
        snprintf(dir, sizeof dir, "/");
    else
        snprintf(dir, sizeof dir, "%.*s", int(slash - target), target);

    // The new file lies beside the old one, so that the rename cannot cross file systems.
    char temp[PATH_MAX + 32];
    int fd = -1;
    for (int n = 0; fd == -1 && n < 100; n++) {
        snprintf(temp, sizeof temp, "%s.new-%d-%d", target, int(getpid()), n);
        fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);  // less the umask
        if (fd == -1 && errno != EEXIST)
            return -1;
    }
    if (fd == -1)
        return -1;

    struct stat old;
    bool ok = true;
    if (stat(target, &old) == 0)
        ok = fchmod(fd, old.st_mode & 07777) == 0;  // as a rewrite in place would keep them
    ok = ok && write_all(fd, text, size_t(len)) == 0;
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp, target) == 0;
    if (!ok) {
        unlink(temp);
        return -1;
    }
    return sync_directory(dir);
}
