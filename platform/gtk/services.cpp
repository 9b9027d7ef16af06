// The platform's own services the page may reach ("plugin:…" commands), the folder dialog, the
// file manager and notifications.
#include "config/built_in.h"
#include "platform/gtk/application.h"
#include "platform/gtk/boxed.h"
#include "platform/gtk/main_thread.h"
#include "support/text.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>

namespace cv::platform::gtk {
namespace {

using json = nlohmann::json;

// Never fails: a raw body, malformed JSON and JSON that is not an object (`[1]`, say) all come out
// as an empty object, so commands can look members up without checking first.
json parse_args(const CommandRequest& request) {
    if (request.raw) {
        return json::object();
    }
    // The `false` turns off the parser's exceptions. Bad input then yields a discarded value,
    // which is not an object and so falls to the empty one on the next line.
    auto args = json::parse(request.body, nullptr, false);
    return args.is_object() ? args : json::object();
}

// The member when it is an object, else an empty object.
json object_member(const json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_object() ? *it : json::object();
}

// A missing member and one of another type both give the empty string, so a caller cannot tell
// them apart from text that was sent empty.
std::string text_member(const json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The bare name is what `prepare_notifications` registers; `notify` refers to the same action with
// the `app.` prefix that GTK gives the application's action map. Both must go through this
// constant, or a click finds no action.
constexpr const char* notification_action = "notification-clicked";

// Tags reach a page script, so only a strict set of characters is taken.
bool valid_tag(const std::string& tag) {
    return !tag.empty() && tag.size() <= 128 &&
           std::all_of(tag.begin(), tag.end(), [](unsigned char c) {
               // The set has no quote, backslash or line break, which is what lets a tag stand
               // inside the quoted script literal in `prepare_notifications`. Widening it means
               // escaping the tag there. The parameter is an unsigned char because `isalnum` is
               // undefined for negative values.
               return std::isalnum(c) != 0 || c == ':' || c == '_' || c == '-' || c == '.';
           });
}

// Sending and withdrawing must build the same id: the tag `chat:7` is sent as `tag-chat:7` and can
// be taken back only under that id. A second notification with the same id replaces the first.
std::string notification_id(const std::string& tag) {
    return "tag-" + tag;
}

} // namespace

// These getters ask the libraries loaded at run time, which may be newer than the headers the
// shell was built against.
std::string GtkPlatform::shell_version() const {
    return "gtk " + std::to_string(gtk_get_major_version()) + "." +
           std::to_string(gtk_get_minor_version()) + "." + std::to_string(gtk_get_micro_version()) +
           ", webkitgtk " + std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

// An unusable tag does not stop the notification. It is then sent without an id and with an empty
// target, so a click still brings the window forward but tells the page nothing.
void GtkPlatform::notify(const std::string& title, const std::string& body,
                         const std::string& tag) {
    g_autoptr(GNotification) notification = g_notification_new(title.c_str());
    if (!body.empty()) {
        g_notification_set_body(notification, body.c_str());
    }
    const bool tagged = valid_tag(tag);
    // The "s" target type has to match the string parameter type the action is created with in
    // `prepare_notifications`; GLib does not activate an action with a parameter of another type.
    g_notification_set_default_action_and_target(
        notification, (std::string("app.") + notification_action).c_str(), "s",
        tagged ? tag.c_str() : "");
    // With a null id GLib has no handle to the notification, so `remove_active` cannot withdraw
    // it. The temporary id string lives until the end of this statement, long enough for the call.
    g_application_send_notification(G_APPLICATION(app()),
                                    tagged ? notification_id(tag).c_str() : nullptr, notification);
}

// Registers the action that a click on a notification activates. The handler keeps a bare `this`,
// so the platform object has to stay alive for as long as the action can fire.
void GtkPlatform::prepare_notifications() {
    g_autoptr(GSimpleAction) clicked =
        g_simple_action_new(notification_action, G_VARIANT_TYPE_STRING);
    g_signal_connect(
        clicked, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
            auto* self = static_cast<GtkPlatform*>(data);
            // A click can arrive while there is no main window; there is then nothing to focus and
            // no page to tell.
            if (!self->main_) {
                return;
            }
            (void)self->main_->set_focus();
            const std::string tag = g_variant_get_string(parameter, nullptr);
            // The tag has been out to the desktop and back, so it is checked again before it is
            // pasted into the script. The empty target of an untagged notification fails here too,
            // which leaves that click at focusing the window.
            if (valid_tag(tag)) {
                self->main_->eval_script("window.dispatchEvent(new CustomEvent('corvantine-"
                                         "notification', { detail: { action: 'click', tag: '" +
                                         tag + "' } }));");
            }
        }),
        this);
    // The action map takes its own reference, so the action outlives the local pointer that is
    // released at the end of this method.
    g_action_map_add_action(G_ACTION_MAP(app()), G_ACTION(clicked));
}

void GtkPlatform::platform_command(CommandRequest request, Responder respond) {
    // The closure owns the request and the responder, so neither depends on the caller's frame
    // when the work runs.
    post([this, request = std::move(request), respond = std::move(respond)] {
        const Status ran = contained("platform command", [&] { serve_command(request, respond); });
        if (!ran) {
            // A failure that `contained` reports becomes the command's answer; without this the
            // page would wait for a reply that does not come.
            respond(fail(ran.error()));
        }
    });
}

void GtkPlatform::serve_command(const CommandRequest& request, const Responder& answer) {
    // Each command answers through `respond`, at once or, for the dialog, once it has closed.
    using Command = void (*)(GtkPlatform & self, const json& args, const std::string& name,
                             const Responder& respond);
    // The table is built on the first call and reused. Its entries are plain function pointers and
    // can capture nothing, which is why the platform, the arguments, the name and the responder
    // are passed in as parameters.
    static const std::map<std::string, Command, std::less<>> commands = {
        {"plugin:app|version",
         [](GtkPlatform& self, const json&, const std::string&, const Responder& respond) {
             // Answers are JSON text, not bare strings: `dump` adds the quotes and the escapes the
             // page's parser needs.
             respond(json(self.config_.version).dump());
         }},
        {"plugin:app|name",
         [](GtkPlatform& self, const json&, const std::string&, const Responder& respond) {
             respond(json(self.config_.product_name).dump());
         }},
        {"plugin:app|identifier",
         [](GtkPlatform& self, const json&, const std::string&, const Responder& respond) {
             respond(json(self.config_.bundle_id).dump());
         }},
        {"plugin:app|shell_version",
         [](GtkPlatform& self, const json&, const std::string&, const Responder& respond) {
             respond(json(self.shell_version()).dump());
         }},
        {"plugin:notification|is_permission_granted",
         [](GtkPlatform&, const json&, const std::string&, const Responder& respond) {
             respond("true");
         }},
        {"plugin:notification|request_permission",
         [](GtkPlatform&, const json&, const std::string&, const Responder& respond) {
             // The answer is the JSON string "granted", hence the inner quotes. No question is put
             // to the user, in line with the constant `true` above.
             respond("\"granted\"");
         }},
        {"plugin:notification|notify",
         [](GtkPlatform& self, const json& args, const std::string&, const Responder& respond) {
             // Missing options or members are not an error: they become empty strings, and the
             // page is answered `null` all the same.
             const json options = object_member(args, "options");
             self.notify(text_member(options, "title"), text_member(options, "body"),
                         text_member(options, "tag"));
             respond("null");
         }},
        {"plugin:notification|remove_active",
         [](GtkPlatform& self, const json& args, const std::string&, const Responder& respond) {
             const auto tags = args.find("tags");
             // Anything but an array means nothing to withdraw. The conditional yields a copy of
             // the array, and the loop keeps that copy alive while it runs.
             for (const auto& tag :
                  tags != args.end() && tags->is_array() ? *tags : json::array()) {
                 // `notify` gives no id to a tag that fails this check, so there is nothing to
                 // withdraw for it and it is skipped without an error.
                 if (tag.is_string() && valid_tag(tag.get<std::string>())) {
                     g_application_withdraw_notification(
                         G_APPLICATION(self.app()),
                         notification_id(tag.get<std::string>()).c_str());
                 }
             }
             respond("null");
         }},
        {"plugin:dialog|open",
         [](GtkPlatform& self, const json& args, const std::string& name,
            const Responder& respond) {
             const json options = object_member(args, "options");
             const auto directory = options.find("directory");
             // The type has to be checked before `get<bool>`, which throws on other types. So
             // "yes" or `null` is refused as an invalid argument, while `false` or no member at
             // all means a file dialog and is refused as unsupported.
             if (directory != options.end() && !directory->is_boolean()) {
                 respond(
                     fail("invalid_arguments: " + name + " needs `directory` as true or false"));
                 return;
             }
             if (directory == options.end() || !directory->get<bool>()) {
                 respond(fail("dialog_unsupported: only folders can be chosen"));
                 return;
             }
             // The answer comes after this function has returned, so the callback takes its own
             // copy of `respond` instead of the reference.
             self.pick_folder(text_member(options, "title"),
                              [respond](std::optional<std::string> path) {
                                  // Linux allows any bytes in a name; the page can only be given
                                  // text.
                                  if (path && text::to_valid_utf8(*path) != *path) {
                                      respond(fail("folder_name_unreadable: the folder's name is "
                                                   "not valid UTF-8"));
                                      return;
                                  }
                                  // Closing the dialog without a choice is a normal outcome and is
                                  // answered with `null`, not with an error.
                                  respond(path ? text::json_string(*path) : "null");
                              });
         }},
        {"plugin:window|start_dragging",
         [](GtkPlatform& self, const json&, const std::string&, const Responder& respond) {
             // Without a main window the command does nothing and still answers, so the page's
             // call completes.
             if (self.main_) {
                 self.main_->begin_drag();
             }
             respond("null");
         }},
        {"plugin:window|internal_toggle_maximize",
         [](GtkPlatform& self, const json&, const std::string&, const Responder& respond) {
             if (self.main_) {
                 self.main_->toggle_maximize();
             }
             respond("null");
         }},
        {"plugin:window|title",
         [](GtkPlatform& self, const json&, const std::string&, const Responder& respond) {
             respond(json(self.main_ ? gtk_window_get_title(self.main_->gtk_window()) : "").dump());
         }},
        {"plugin:window|scale_factor",
         [](GtkPlatform& self, const json&, const std::string&, const Responder& respond) {
             // Two fallbacks lead to 1.0: no window at all, and a window whose scale could not be
             // read.
             respond(json(self.main_ ? self.main_->scale_factor().value_or(1.0) : 1.0).dump());
         }},
        {"plugin:window|is_fullscreen",
         [](GtkPlatform& self, const json&, const std::string&, const Responder& respond) {
             respond(json(self.main_ && self.main_->is_fullscreen().value_or(false)).dump());
         }},
        {"plugin:window|is_minimized",
         [](GtkPlatform& self, const json&, const std::string&, const Responder& respond) {
             respond(json(self.main_ && self.main_->is_minimized().value_or(false)).dump());
         }},
        {"plugin:window|is_maximized",
         [](GtkPlatform& self, const json&, const std::string&, const Responder& respond) {
             respond(json(self.main_ && gtk_window_is_maximized(self.main_->gtk_window())).dump());
         }},
        {"plugin:window|is_focused",
         [](GtkPlatform& self, const json&, const std::string&, const Responder& respond) {
             respond(json(self.main_ && gtk_window_is_active(self.main_->gtk_window())).dump());
         }},
    };
    // Names are matched exactly, and the body is parsed only once the command is known.
    const auto command = commands.find(request.name);
    if (command == commands.end()) {
        answer(fail("Command " + request.name + " not found"));
        return;
    }
    command->second(*this, parse_args(request), request.name, answer);
}

// Returns before the user has chosen. `done` receives the path, or nothing when the user cancels,
// and is destroyed together with the dialog, so it must be called before the dialog's last
// reference goes.
void GtkPlatform::pick_folder(const std::string& title,
                              std::function<void(std::optional<std::string>)> done) {
    post([this, title, done = std::move(done)]() mutable {
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            title.c_str(), main_ ? main_->gtk_window() : nullptr,
            GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
        using Done = Boxed<std::function<void(std::optional<std::string>)>>;
        // The callback lives as long as the signal's connection, which ends with the dialog.
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                // Stays empty for any response but accept, and also for a chosen folder that has
                // no local path, such as one on a virtual file system.
                std::optional<std::string> path;
                if (response == GTK_RESPONSE_ACCEPT) {
                    g_autoptr(GFile) file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d));
                    g_autofree char* p = file != nullptr ? g_file_get_path(file) : nullptr;
                    if (p != nullptr) {
                        path = p;
                    }
                }
                (void)contained("folder dialog", [&] { Done::in(data)(std::move(path)); });
                // The dialog held itself from its creation until this answer.
                g_object_unref(d);
            }),
            Done::give(std::move(done)), +[](gpointer data, GClosure*) { Done::destroy(data); },
            G_CONNECT_DEFAULT);
        // Showing does not block; the outcome arrives through the `response` signal, which is why
        // that is connected first.
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
}

void GtkPlatform::reveal_in_file_manager(const std::string& path) {
    post([path] {
        g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
        g_autofree char* uri = g_file_get_uri(file);
        // The root directory has no parent. `folder` is then null and the fallbacks below do
        // nothing; for `/tmp/a.txt` the parent is `/tmp`.
        g_autoptr(GFile) parent = g_file_get_parent(file);
        // Owned by the answer's callback once the call is made.
        g_autofree char* folder = parent != nullptr ? g_file_get_uri(parent) : nullptr;
        g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // Without a session bus there is no file manager to ask, so the folder is opened straight
        // away.
        if (bus == nullptr) {
            if (folder != nullptr) {
                g_app_info_launch_default_for_uri(folder, nullptr, nullptr);
            }
            return;
        }
        // The list must end in a null pointer, because `^as` in the format reads up to it.
        // GVariant copies the strings, so `uri` may be freed while the call, limited to 5000
        // milliseconds, is still under way.
        const char* uris[] = {uri, nullptr};
        // The file manager shows the file selected; when none answers, the folder opens instead.
        g_dbus_connection_call(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes over the string stolen from the outer function, so it is freed whether or
                // not the fallback is needed.
                g_autofree char* folder_uri = static_cast<char*>(data);
                g_autoptr(GVariant) reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                if (reply == nullptr && folder_uri != nullptr) {
                    g_app_info_launch_default_for_uri(folder_uri, nullptr, nullptr);
                }
            },
            g_steal_pointer(&folder));
    });
}

} // namespace cv::platform::gtk
