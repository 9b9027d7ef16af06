/*
 * Carries one errno from child to parent: open comes before the fork, then fail_child or a silent
 * exec, then outcome; closed descriptors become -1, so the destructor does not close them twice.
 */
#include "support/exec_report.h"

#include "support/fd_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace cv {
namespace {

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

ExecReport::~ExecReport() {
    close_fd(read_);
    close_fd(write_);
}

Status ExecReport::open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return fail(errno_text(errno));
    }
    read_ = fds[0];
    write_ = fds[1];
    return {};
}

void ExecReport::fail_child(int err) const {
    [[maybe_unused]] auto n = ::write(write_, &err, sizeof err);
    ::_exit(127);
}

int ExecReport::outcome() {
    // The parent's own write end must go first, or the read would never see the end of the pipe.
    close_fd(write_);
    int err = 0;
    ssize_t n = 0;
    do {
        n = ::read(read_, &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    close_fd(read_);
    return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

} // namespace cv
