/*
 * Finds a page command's handler by name and lets it decode its arguments, run the command and
 * answer. Handlers share one signature and get the request and the responder by reference, so one
 * that finishes later can move the responder out, while the rest answer before they return. A
 * handler returns right after answering an argument error, so the page gets no second answer.
 * Commands with nothing to report answer the JSON text null.
 */
#include "commands/dispatcher.h"

#include "commands/client_errors.h"
#include "commands/download.h"
#include "commands/folder_picker.h"
#include "commands/guard_gate.h"
#include "commands/open_external.h"
#include "shell/data_root.h"
#include "support/text.h"
#include "update/flow.h"

#include <map>
#include <nlohmann/json.hpp>

namespace cv::commands {

namespace {

using nlohmann::json;
using platform::CommandRequest;
using platform::Responder;

constexpr std::string_view null_answer = "null";

// The page's arguments object; a raw body or anything but a JSON object has no arguments.
class Arguments {
  public:
    // Parsing with exceptions turned off gives a discarded value for malformed text. That is not
    // an object either, so a broken body ends up as an empty one, and the page hears of it as a
    // missing argument.
    explicit Arguments(const CommandRequest& request)
        : command_(request.name),
          values_(request.raw ? json::object() : json::parse(request.body, nullptr, false)) {
        if (!values_.is_object()) {
            values_ = json::object();
        }
    }

    // An absent name, null and a value of another type fail alike; an empty text passes.
    Result<std::string> text(const std::string& name) const {
        const auto it = values_.find(name);
        if (it == values_.end() || !it->is_string()) {
            return fail("invalid_arguments: " + command_ + " needs `" + name + "` as text");
        }
        return it->get<std::string>();
    }

    // Absent and null are the same.
    Result<std::optional<std::string>> optional_text(const std::string& name) const {
        // The Result tells whether the type was acceptable, the optional inside it whether a value
        // was given: 5 fails, null gives an empty optional, and "" gives an empty text.
        const auto it = values_.find(name);
        if (it == values_.end() || it->is_null()) {
            return std::optional<std::string>();
        }
        if (!it->is_string()) {
            return fail("invalid_arguments: " + command_ + " needs `" + name + "` as text or null");
        }
        return it->get<std::string>();
    }

  private:
    std::string command_;
    json values_;
};

// A Status has no value to send, so success becomes null and a failure keeps its error text.
void answer_status(const Responder& respond, const Status& status) {
    respond(status ? Result<std::string>(std::string(null_answer)) : fail(status.error()));
}

void guard_gate(App& app, CommandRequest& request, Responder& respond) {
    auto path = Arguments(request).text("path");
    if (!path) {
        respond(fail(path.error()));
        return;
    }
    // Both values are copied out before the thread starts, so its closure holds no reference to
    // the app or to the request, which is gone once dispatch returns.
    const std::string node = app.state.get<NodePath>().value;
    const std::string script = drovik_root(app) + "/cli/drovik.mjs";
    // The gate may run for long: it waits on a thread of its own, holding no state lock, while
    // the dispatcher goes on serving other commands.
    app.runtime.spawn_blocking(
        "cv-guard-gate", [node, script, path = std::move(*path), respond = std::move(respond)] {
            respond(to_json(run_guard_gate(node, script, path)));
        });
}

void pick_folder_command(App& app, CommandRequest& request, Responder& respond) {
    const auto title = Arguments(request).optional_text("title");
    if (!title) {
        respond(fail(title.error()));
        return;
    }
    // The responder goes with the call, so nothing after this line may use it.
    pick_folder(app, *title, std::move(respond));
}

// Arguments are not decoded here: the body is the file's raw bytes, and the details travel in
// headers.
void save_download_command(App& app, CommandRequest& request, Responder& respond) {
    const auto saved = save_download(app, request);
    respond(saved ? Result<std::string>(text::json_string(*saved)) : fail(saved.error()));
}

void open_external_command(App& app, CommandRequest& request, Responder& respond) {
    const auto url = Arguments(request).text("url");
    if (!url) {
        respond(fail(url.error()));
        return;
    }
    answer_status(respond, open_external(*url, app.config));
}

// Refused at once when the build has no release key; otherwise the flow runs on in the
// background and reports only through update events.
void install_update_command(App& app, CommandRequest&, Responder& respond) {
    answer_status(respond, update::install_update(app));
}

// The page gets null even when the launch's log limit has been reached and the message was
// dropped, so it cannot tell the two apart.
void log_client_error_command(App&, CommandRequest& request, Responder& respond) {
    const Arguments args(request);
    const auto kind = args.text("kind");
    if (!kind) {
        respond(fail(kind.error()));
        return;
    }
    const auto message = args.text("message");
    if (!message) {
        respond(fail(message.error()));
        return;
    }
    log_client_error(*kind, *message);
    respond(std::string(null_answer));
}

using Handler = void (*)(App&, CommandRequest&, Responder&);

// Built on the first call and constant from then on, so dispatch can hold a reference to it. Names
// match exactly, including case. A new command needs a row here and a function of the Handler
// type.
const std::map<std::string, Handler, std::less<>>& command_table() {
    static const std::map<std::string, Handler, std::less<>> table = {
        {"guard_gate", guard_gate},
        {"pick_folder", pick_folder_command},
        {"save_download", save_download_command},
        {"open_external", open_external_command},
        {"install_update", install_update_command},
        {"log_client_error", log_client_error_command},
    };
    return table;
}

} // namespace

// The request and the responder are taken by value so that handlers may move from them. Both end
// with this call, so work that goes on afterwards must own whatever it uses.
void dispatch(App& app, CommandRequest request, Responder respond) {
    const auto& table = command_table();
    const auto command = table.find(request.name);
    if (command == table.end()) {
        respond(fail("Command " + request.name + " not found"));
        return;
    }
    command->second(app, request, respond);
}

} // namespace cv::commands
