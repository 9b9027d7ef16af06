/*
 * Keeps the desktop's state in plain fields and logs, while test calls play the part of the user
 * and the web view. A page load goes through a PageScriptQueue, which decides when a script
 * reaches the list a test reads, and runs the replaced and loaded handlers around that step. The
 * platform serves queued tasks on the thread that called run() until quit() is seen and the queue
 * is empty. Window and platform each have a mutex that is not recursive, so handlers, tasks and
 * dialog callbacks are called with it released and may call back in.
 */
#include "platform/headless/headless.h"

#include "config/built_in.h"
#include "config/permissions.h"

#include <utility>

namespace cv::platform {
namespace {

const std::string app_page = std::string(built_in::app_origin) + "/";

} // namespace

HeadlessWindow::HeadlessWindow(std::string label) : label_(std::move(label)), page_url_(app_page) {
    // Without this, scripts would wait until a test called load_page(). The empty run function is
    // never called, as nothing can be waiting yet.
    page_scripts_.page_loaded(true, {});
}

// Takes mutex_ itself, so callers must have released it. That is why the setters below change
// their field in a block of its own and record afterwards.
void HeadlessWindow::record(std::string action) {
    {
        std::lock_guard lock(mutex_);
        actions_.push_back(std::move(action));
    }
    changed_.notify_all();
}

Status HeadlessWindow::set_title(const std::string& title) {
    record("title:" + title);
    return {};
}
Status HeadlessWindow::show() {
    record("show");
    return {};
}
Status HeadlessWindow::unminimize() {
    {
        std::lock_guard lock(mutex_);
        minimized_ = false;
    }
    record("unminimize");
    return {};
}
Status HeadlessWindow::set_focus() {
    record("focus");
    return {};
}
// No WindowEvent follows a new size or position; a test that wants the shell to hear of one calls
// fire().
Status HeadlessWindow::set_size(Size physical) {
    {
        std::lock_guard lock(mutex_);
        size_ = physical;
    }
    record("size:" + std::to_string(physical.w) + "x" + std::to_string(physical.h));
    return {};
}
Status HeadlessWindow::set_position(Position physical) {
    {
        std::lock_guard lock(mutex_);
        position_ = physical;
    }
    record("position:" + std::to_string(physical.x) + "," + std::to_string(physical.y));
    return {};
}

Result<bool> HeadlessWindow::is_minimized() {
    std::lock_guard lock(mutex_);
    return minimized_;
}
Result<bool> HeadlessWindow::is_fullscreen() {
    std::lock_guard lock(mutex_);
    return fullscreen_;
}
Result<Position> HeadlessWindow::outer_position() {
    std::lock_guard lock(mutex_);
    return position_;
}
Result<Size> HeadlessWindow::outer_size() {
    std::lock_guard lock(mutex_);
    return size_;
}
// Fixed at 1, so physical and logical pixels are the same number.
Result<double> HeadlessWindow::scale_factor() {
    return 1.0;
}
Result<std::vector<Rect>> HeadlessWindow::available_monitors() {
    std::lock_guard lock(mutex_);
    return monitors_;
}

void HeadlessWindow::eval_script(std::string script) {
    {
        std::lock_guard lock(mutex_);
        // The lambda runs inside submit() with mutex_ already held, so it appends directly and
        // must not lock. A script that has to wait leaves scripts_ unchanged.
        page_scripts_.submit(std::move(script),
                             [this](const std::string& s) { scripts_.push_back(s); });
    }
    changed_.notify_all();
}

void HeadlessWindow::show_app_page() {
    // On a local page nothing is logged or loaded, so an "app-page" entry means the page really
    // changed.
    if (!permissions::is_local_page(page_url())) {
        record("app-page");
        load_page(app_page);
    }
}

void HeadlessWindow::on_event(std::function<void(WindowEvent)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<std::string> HeadlessWindow::actions() const {
    std::lock_guard lock(mutex_);
    return actions_;
}
std::vector<std::string> HeadlessWindow::scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
}
std::vector<std::string> HeadlessWindow::wait_for_scripts(std::size_t n,
                                                          std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Counts scripts since the last clear(), not since this call: with two already there, n = 2
    // returns at once. On a timeout the list is shorter than n, so the caller must check its size.
    changed_.wait_for(lock, timeout, [&] { return scripts_.size() >= n; });
    return scripts_;
}
// Scripts still waiting in page_scripts_ are kept and can turn up in scripts_ after a later load.
void HeadlessWindow::clear() {
    std::lock_guard lock(mutex_);
    actions_.clear();
    scripts_.clear();
}

void HeadlessWindow::set_monitors(std::vector<Rect> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
}
void HeadlessWindow::set_minimized(bool minimized) {
    std::lock_guard lock(mutex_);
    minimized_ = minimized;
}
void HeadlessWindow::set_fullscreen(bool fullscreen) {
    std::lock_guard lock(mutex_);
    fullscreen_ = fullscreen;
}
// Changes the state without logging an action, since the shell did not ask for it.
void HeadlessWindow::set_geometry(Position position, Size size) {
    std::lock_guard lock(mutex_);
    position_ = position;
    size_ = size;
}
void HeadlessWindow::fire(WindowEvent event) {
    std::function<void(WindowEvent)> handler;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the call needs no lock: a handler that asks for outer_position() would
        // otherwise block on mutex_.
        handler = handler_;
    }
    if (handler) {
        handler(event);
    }
}

void HeadlessWindow::on_page_loaded(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    loaded_handlers_.push_back(std::move(handler));
}
void HeadlessWindow::on_page_replaced(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    replaced_handlers_.push_back(std::move(handler));
}
// `list` selects which of the member vectors to run. It is copied under the lock, so a handler may
// register another; one added to the same list first runs the next time that list does.
void HeadlessWindow::run_handlers(const std::vector<std::function<void()>> HeadlessWindow::*list) {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(mutex_);
        handlers = this->*list;
    }
    for (const auto& handler : handlers) {
        handler();
    }
}
void HeadlessWindow::load_page() {
    load_page(page_url());
}
// The order matters. After page_replaced(), a script sent by a replaced handler waits;
// page_loaded() then releases it, and only then do the loaded handlers run, whose scripts go
// straight through. If a replaced handler sends "a" and a loaded handler "b", scripts() gains "a",
// then "b". On a page that is not local, scripts go on waiting and the loaded handlers are
// skipped.
void HeadlessWindow::load_page(const std::string& url) {
    {
        std::lock_guard lock(mutex_);
        page_scripts_.page_replaced();
        page_url_ = url;
    }
    run_handlers(&HeadlessWindow::replaced_handlers_);
    const bool app = permissions::is_local_page(url);
    {
        std::lock_guard lock(mutex_);
        page_scripts_.page_loaded(app, [this](const std::string& s) { scripts_.push_back(s); });
    }
    changed_.notify_all();
    if (app) {
        run_handlers(&HeadlessWindow::loaded_handlers_);
    }
}
std::string HeadlessWindow::page_url() const {
    std::lock_guard lock(mutex_);
    return page_url_;
}

HeadlessPlatform::HeadlessPlatform() {
    // Each path starts as an error, so a test fills in paths_value for the ones it needs.
    paths_value.resource_dir = fail("no resource directory in tests");
    paths_value.config_dir = fail("no configuration directory in tests");
    paths_value.data_dir = fail("no data directory in tests");
    paths_value.download_dir = fail("no download directory in tests");
}

int HeadlessPlatform::run(Hooks hooks) {
    // Stored before setup runs, so that setup can already use hooks() and invoke().
    hooks_ = std::move(hooks);
    if (hooks_.setup) {
        hooks_.setup();
    }
    if (hooks_.on_run_event) {
        hooks_.on_run_event(RunEvent::ready);
    }
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
            // Quitting drops no queued work: with quit_ set and two tasks waiting, both run, as do
            // tasks they add, before the loop ends.
            if (tasks_.empty()) {
                break;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
    if (hooks_.on_run_event) {
        hooks_.on_run_event(RunEvent::exit_requested);
        hooks_.on_run_event(RunEvent::exit);
    }
    return 0;
}

// Nothing resets the flag, so a quit() made before run() still ends the loop once the queue is
// empty.
void HeadlessPlatform::quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
}

Window* HeadlessPlatform::window(const std::string& label) {
    return label == main_.label() ? &main_ : nullptr;
}

void HeadlessPlatform::run_on_main(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

// No script is made from the event, so it does not show in the window's scripts().
void HeadlessPlatform::emit(const std::string& event, const std::string& payload_json) {
    std::lock_guard lock(mutex_);
    emitted_.emplace_back(event, payload_json);
}

Paths HeadlessPlatform::paths() {
    return paths_value;
}

Result<MenuBar> HeadlessPlatform::default_menu_bar() {
    if (fail_menus_) {
        return fail("menu_unavailable: the test asked for a failing menu service");
    }
    // Each item lists id, label and role; `enabled` keeps its default of true.
    auto menu = [](std::string title, std::vector<MenuItem> items) {
        return Submenu{std::move(title), std::move(items)};
    };
    return MenuBar{{
        menu("Corvantine", {{"", "About Corvantine", "about"}, {"", "Quit Corvantine", "quit"}}),
        menu("File", {{"", "Close Window", "close"}}),
        menu("Edit", {{"", "Undo", "undo"},
                      {"", "Redo", "redo"},
                      {"", "Cut", "cut"},
                      {"", "Copy", "copy"},
                      {"", "Paste", "paste"},
                      {"", "Select All", "select-all"}}),
        menu("View", {{"", "Toggle Full Screen", "fullscreen"}}),
        menu("Window", {{"", "Minimize", "minimize"}, {"", "Zoom", "zoom"}}),
        menu("Help", {}),
    }};
}

Status HeadlessPlatform::set_menu_bar(const MenuBar& bar) {
    if (fail_menus_) {
        return fail("menu_unavailable: the test asked for a failing menu service");
    }
    std::lock_guard lock(mutex_);
    menu_ = bar;
    return {};
}

void HeadlessPlatform::pick_folder(const std::string& title,
                                   std::function<void(std::optional<std::string>)> done) {
    std::optional<std::string> answer;
    {
        std::lock_guard lock(mutex_);
        dialog_titles_.push_back(title);
        // An answer serves one dialog. The exchange leaves nothing behind, so the next dialog
        // counts as cancelled unless a new answer is set.
        answer = std::exchange(next_dialog_answer_, std::nullopt);
    }
    // Runs on the caller's thread before pick_folder() returns.
    done(std::move(answer));
}

void HeadlessPlatform::reveal_in_file_manager(const std::string& path) {
    std::lock_guard lock(mutex_);
    revealed_.push_back(path);
}

void HeadlessPlatform::platform_command(CommandRequest request, Responder respond) {
    respond(fail("Command " + request.name + " not found"));
}

std::optional<MenuBar> HeadlessPlatform::installed_menu() const {
    std::lock_guard lock(mutex_);
    return menu_;
}
std::vector<std::pair<std::string, std::string>> HeadlessPlatform::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}
std::vector<std::string> HeadlessPlatform::revealed() const {
    std::lock_guard lock(mutex_);
    return revealed_;
}
std::vector<std::string> HeadlessPlatform::dialog_titles() const {
    std::lock_guard lock(mutex_);
    return dialog_titles_;
}
void HeadlessPlatform::answer_next_dialog(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    next_dialog_answer_ = std::move(path);
}

void HeadlessPlatform::on_menu(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(mutex_);
    menu_handler_ = std::move(handler);
}

void HeadlessPlatform::on_open_urls(std::function<void(const std::string&)> handler) {
    // attach() has released its lock by the time the early links are handed over here, so the
    // handler may inject more.
    for (const auto& links : links_.attach(handler)) {
        handler(links);
    }
}

void HeadlessPlatform::open_urls(const std::string& json_urls) {
    links_.deliver(json_urls);
}

// The id is not checked against the installed menu. Unlike a link, a click with no handler
// attached is dropped.
void HeadlessPlatform::click_menu(const std::string& item_id) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = menu_handler_;
    }
    if (handler) {
        handler(item_id);
    }
}
void HeadlessPlatform::invoke(CommandRequest request, Responder respond) {
    // on_command must have been set, through run() or hooks(): calling an empty std::function
    // throws std::bad_function_call.
    hooks_.on_command(std::move(request), std::move(respond));
}

} // namespace cv::platform
