#pragma once

// The shell's view of the desktop: one application with one main window whose web view shows
// the front end. Two implementations exist: the GTK/WebKitGTK one (platform/gtk) and an
// in-process one for tests (platform/headless).
//
// Every member may be called from any thread unless it says otherwise; the GTK implementation
// hands the work to the main context and, for queries, waits for the answer.

#include "support/result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv::platform {

// A rectangle in physical pixels of the desktop's coordinate space.
struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    bool operator==(const Rect&) const = default;
};

struct Position {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Position&) const = default;
};

struct Size {
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    bool operator==(const Size&) const = default;
};

enum class WindowEvent { moved, resized };

class Window {
  public:
    virtual ~Window() = default;

    virtual std::string label() const = 0;

    // Window actions. Each is a request to the window system; failures come back as errors.
    virtual Status set_title(const std::string& title) = 0;
    virtual Status show() = 0;
    virtual Status unminimize() = 0;
    virtual Status set_focus() = 0;
    virtual Status set_size(Size physical) = 0;
    virtual Status set_position(Position physical) = 0;

    // Queries of the window's current state.
    virtual Result<bool> is_minimized() = 0;
    virtual Result<bool> is_fullscreen() = 0;
    virtual Result<Position> outer_position() = 0;
    virtual Result<Size> outer_size() = 0;
    virtual Result<double> scale_factor() = 0;
    virtual Result<std::vector<Rect>> available_monitors() = 0;

    // Runs a page script in the window's web view. Fire-and-forget: scripts run in the order
    // they were handed over; their results and errors are dropped. Scripts reach only a page of
    // the app's own origin: before the first one has loaded, and while the main frame shows any
    // other page, they wait for the next page of the app's own origin to load.
    virtual void eval_script(std::string script) = 0;

    // Brings the app's own page back: when the main frame shows any other page, the app's first
    // page is loaded in its place.
    virtual void show_app_page() = 0;

    // Called on the main thread for every move or resize of the window.
    virtual void on_event(std::function<void(WindowEvent)> handler) = 0;

    // Adds a handler called on the main thread each time a page of the app's own origin has
    // loaded in the window's main frame (the first page, a reload, a navigation that leaves the
    // page). Handlers must return quickly.
    virtual void on_page_loaded(std::function<void()> handler) = 0;

    // Adds a handler called on the main thread each time a new document replaces the main
    // frame's page, whatever its origin, before it has loaded: what the old page began ends
    // there. Handlers must return quickly.
    virtual void on_page_replaced(std::function<void()> handler) = 0;
};

// A menu of the menu bar. Items with an id the shell knows ("go-home") are reported to the
// menu handler; items with a standard role ("quit", "copy", …) are handled by the platform.
struct MenuItem {
    std::string id;
    std::string label;
    std::string role; // empty for the shell's own items
    bool enabled = true;
};

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
    bool enabled = true;
};

struct MenuBar {
    std::vector<Submenu> menus;
};

// A page's call of a shell or platform command through the bridge.
struct CommandRequest {
    std::string name;
    // The body exactly as sent: JSON arguments, or raw bytes when `raw` is true.
    std::string body;
    bool raw = false;
    // Request header names are lower-case.
    std::map<std::string, std::string> headers;
    // The URL of the page that sent it and the label of its window.
    std::string page_url;
    std::string window_label;
};

// Answers a request exactly once, from any thread: a JSON text, or an error text.
using Responder = std::function<void(Result<std::string>)>;
using CommandHandler = std::function<void(CommandRequest, Responder)>;

struct Paths {
    // Directories of this installation and user; an error text when one cannot be given.
    Result<std::string> resource_dir;
    Result<std::string> config_dir;
    Result<std::string> data_dir;
    Result<std::string> download_dir;
};

enum class RunEvent { ready, exit_requested, exit };

// A navigation a web view is about to make, in any of its frames.
struct Navigation {
    std::string url;
    // Started by the user (a click or a key) in the main window's own page. False for a script,
    // a redirect, and anything the user did inside a frame of the page.
    bool user_started = false;
};

struct Hooks {
    // Runs once on the main thread after the main window exists, before any event.
    std::function<void()> setup;
    // Receives every run event; the final one is RunEvent::exit.
    std::function<void(RunEvent)> on_run_event;
    // Every invocation from a page, before any access decision.
    CommandHandler on_command;
    // Asked for every navigation of a web view: true allows it. Whatever it answers, the main
    // frame shows no document that permissions::window_may_show refuses.
    std::function<bool(const Navigation& navigation)> on_navigation;
    // The Content-Security-Policy for each page served from the shell's own scheme, asked per
    // response: where the page may connect is known only once setup has run.
    std::function<std::string()> content_policy;
    // Runs a short task off the main thread, on the shell's pool (serving assets, reading request
    // bodies), so that large ones never stall the window. Tasks handed over while the shell
    // quits are dropped.
    std::function<void(std::function<void()>)> run_in_background;
};

class Platform {
  public:
    virtual ~Platform() = default;

    // Builds the application and runs the event loop until the application ends.
    // Returns the process's exit status. Must be called on the main thread.
    virtual int run(Hooks hooks) = 0;

    // Asks the application to end; the final exit event follows.
    virtual void quit() = 0;

    // The window with this label, or nullptr.
    virtual Window* window(const std::string& label) = 0;

    // Runs `task` on the main thread, after the work already queued there.
    virtual void run_on_main(std::function<void()> task) = 0;

    // An application-wide event to every page's event listeners; `payload_json` is JSON.
    virtual void emit(const std::string& event, const std::string& payload_json) = 0;

    virtual Paths paths() = 0;

    // The platform's standard menu bar (application menu, File, Edit, View, Window, Help).
    virtual Result<MenuBar> default_menu_bar() = 0;
    virtual Status set_menu_bar(const MenuBar& bar) = 0;
    // Attaches the handler of the shell's own menu items (not the standard roles), by item id.
    virtual void on_menu(std::function<void(const std::string& item_id)> handler) = 0;

    // Attaches the handler of the link service's open-URL events; the payload is a JSON array of
    // URL strings. Links that arrive before a handler is attached wait for it.
    virtual void on_open_urls(std::function<void(const std::string& json_urls)> handler) = 0;

    // Shows a native single-folder chooser; `done` receives the chosen path, or nothing when
    // the user cancelled. `done` is called exactly once.
    virtual void pick_folder(const std::string& title,
                             std::function<void(std::optional<std::string>)> done) = 0;

    // Shows the file selected in the desktop's file manager; falls back to opening its folder.
    virtual void reveal_in_file_manager(const std::string& path) = 0;

    // Handles a command of the platform's own services ("plugin:…") after the access decision
    // allowed it. Unknown names are answered "Command <name> not found".
    virtual void platform_command(CommandRequest request, Responder respond) = 0;
};

} // namespace cv::platform
