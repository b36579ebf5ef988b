// run_forked: runs a piece of work in a forked child process and hands its
// result, a trivially copyable record, back to the parent through a pipe. The
// benchmark tables run every remesh this way, so that each run sizes the
// shared library's pool afresh and its peak memory is its own.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <type_traits>

namespace quorvane::bench {

// True when the child handed back a whole record (in `out`); `status` is the
// child's wait status and `usage`, when given, its resource use.
template <typename Record, typename Work>
bool run_forked(const Work& work, Record& out, int& status, rusage* usage = nullptr) {
    static_assert(std::is_trivially_copyable_v<Record>);
    status = 0;
    std::fflush(stdout);
    int ends[2];
    if (pipe(ends) != 0) return false;
    const pid_t child = fork();
    if (child < 0) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    if (child == 0) {
        close(ends[0]);
        const Record got = work();
        const ssize_t written = write(ends[1], &got, sizeof got);
        _exit(written == static_cast<ssize_t>(sizeof got) ? 0 : 1);
    }
    close(ends[1]);
    std::size_t so_far = 0;
    auto* bytes = reinterpret_cast<char*>(&out);
    while (so_far < sizeof out) {
        const ssize_t n = read(ends[0], bytes + so_far, sizeof out - so_far);
        if (n <= 0) break;
        so_far += static_cast<std::size_t>(n);
    }
    close(ends[0]);
    rusage ignored{};
    wait4(child, &status, 0, usage ? usage : &ignored);
    return so_far == sizeof out;
}

}  // namespace quorvane::bench
