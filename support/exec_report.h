#pragma once

// Why a forked child could not exec, told to its parent over a close-on-exec pipe: a successful
// exec closes the pipe without a word; a failure writes the child's errno before it exits.

#include "support/result.h"

namespace cv {

class ExecReport {
  public:
    ExecReport() = default;
    ExecReport(const ExecReport&) = delete;
    ExecReport& operator=(const ExecReport&) = delete;
    ~ExecReport();

    // Before the fork. The error is the system's text.
    Status open();
    // In the child: tells the parent `err` and exits with status 127. Async-signal-safe.
    [[noreturn]] void fail_child(int err) const;
    // In the parent, after the fork: 0 once every child holding the pipe has exec'd or ended
    // without a word, else the errno one of them reported.
    int outcome();

  private:
    int read_ = -1;
    int write_ = -1;
};

} // namespace cv
