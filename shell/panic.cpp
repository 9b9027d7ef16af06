#include "shell/panic.h"

#include "shell/log.h"

#include <cstdio>
#include <exception>
#include <pthread.h>
#include <typeinfo>

namespace cv {
namespace {

std::terminate_handler previous_handler = nullptr;

std::string thread_name() {
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') {
        return "<unnamed>";
    }
    return name;
}

// The hook itself: the report goes to the diagnostic log, then to standard error.
void report(const std::string& text) {
    append_log("panic", text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void on_terminate() {
    if (const auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const Panic&) {
            // Already reported by panic(); the standard handler would only repeat it.
            std::abort();
        } catch (const std::exception& e) {
            report("thread '" + thread_name() + "' panicked at unknown location:\n" + e.what());
        } catch (...) {
            report("thread '" + thread_name() +
                   "' panicked at unknown location:\nuncaught exception of unknown type");
        }
    } else {
        report("thread '" + thread_name() + "' panicked at unknown location:\nterminate called");
    }
    if (previous_handler != nullptr) {
        previous_handler();
    }
    std::abort();
}

} // namespace

std::string panic_report(std::string_view message, const std::source_location& where) {
    return "thread '" + thread_name() + "' panicked at " + where.file_name() + ":" +
           std::to_string(where.line()) + ":" + std::to_string(where.column()) + ":\n" +
           std::string(message);
}

void panic(std::string_view message, std::source_location where) {
    const std::string text = panic_report(message, where);
    report(text);
    throw Panic(std::string(message));
}

void install_panic_hook() {
    previous_handler = std::set_terminate(on_terminate);
}

} // namespace cv
