// Starts a program and reports what it cost, for the benchmark. It is a process of its own and
// a small one (C library only, about 1 MiB resident): a child inherits its parent's resident
// size as the start of its peak, and the benchmark itself maps a whole framebuffer.
//
//   launch PROGRAM [ARG...]
//
// Writes to descriptor 3 the line "PID START_NS" once the program runs, then, when it has
// ended, "STATUS END_NS USER_US SYSTEM_US MAXRSS_KIB MINFLT NVCSW NIVCSW"; times are
// CLOCK_MONOTONIC. STATUS is -1 when a signal ended the program.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

static long long now_ns()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    FILE *report = fdopen(3, "w");
    if (!report)
        return 2;
    const long long start = now_ns();
    const pid_t pid = fork();
    if (pid == -1)
        return 2;
    if (pid == 0) {
        close(3);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    fprintf(report, "%d %lld\n", int(pid), start);
    fflush(report);
    int status;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid)
        return 2;
    const long long end = now_ns();
    fprintf(report, "%d %lld %lld %lld %ld %ld %ld %ld\n",
            WIFEXITED(status) ? WEXITSTATUS(status) : -1, end,
            usage.ru_utime.tv_sec * 1000000LL + usage.ru_utime.tv_usec,
            usage.ru_stime.tv_sec * 1000000LL + usage.ru_stime.tv_usec, usage.ru_maxrss,
            usage.ru_minflt, usage.ru_nvcsw, usage.ru_nivcsw);
    fclose(report);
    return 0;
}
