#pragma once

// Fatal errors. A panic reports itself through the panic hook (diagnostic log with tag "panic",
// then the usual report on standard error) and then unwinds as a Panic exception; one that is
// not caught ends the process through std::terminate.

#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cv {

struct Panic : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// Installs the panic hook: panics and uncaught exceptions are logged with tag "panic" before
// the previous terminate handler runs.
void install_panic_hook();

// The standard report: "thread '<name>' panicked at <file>:<line>:<column>:\n<message>".
std::string panic_report(std::string_view message, const std::source_location& where);

} // namespace cv
