#include "shell/running_instance.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/instance_socket.hpp"
#include "platform/private_runtime_folder.hpp"
#include "platform/tcp_client.hpp"

namespace halvex::shell {
namespace {

constexpr const char* kFolderName = "halvex";
// The socket's answer: "window", or "dashboard " and the address; far below this.
constexpr std::size_t kMaxAnswerBytes = 4096;
constexpr const char* kWindowAnswer = "window";
constexpr const char* kDashboardAnswer = "dashboard ";
constexpr const char* kMethod = "BringForward";
// The bus's own questions (name requests, a peer's user) are answered at once by the bus.
constexpr int kBusQueryTimeoutMs = 5000;
constexpr guint32 kDoNotQueue = 4;                    // RequestName: fail rather than wait in line
constexpr guint32 kPrimaryOwner = 1, kAlreadyOwner = 4;  // RequestName's answers that make us the owner

std::string object_path_for(const std::string& name) {
    std::string path = "/" + name;
    std::replace(path.begin(), path.end(), '.', '/');
    return path;
}

std::string interface_for(const std::string& name) { return name + ".Instance"; }

// The error's text; the error is freed.
std::string taken_message(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// A call to the bus itself, answered by `type`; nothing with the reason in error otherwise.
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* type, std::string& error) {
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(type),
                                                  G_DBUS_CALL_FLAGS_NONE, kBusQueryTimeoutMs, nullptr, &failure);
    if (!reply) error = taken_message(failure);
    return reply;
}

// Whether the peer that owns `name` (a unique or well-known name) on the bus runs as this user.
bool bus_peer_is_this_user(GDBusConnection* bus, const char* name, std::string& error) {
    GVariant* reply = ask_bus(bus, "GetConnectionUnixUser", g_variant_new("(s)", name), "(u)", error);
    if (!reply) return false;
    guint32 uid = 0;
    g_variant_get(reply, "(u)", &uid);
    g_variant_unref(reply);
    if (uid == ::geteuid()) return true;
    error = std::string(name) + " runs as another user";
    return false;
}

std::string socket_answer(const InstanceAnswer& answer) {
    return answer.dashboard_url.empty() ? std::string(kWindowAnswer) + "\n"
                                        : kDashboardAnswer + answer.dashboard_url + "\n";
}

InstanceClaim no_answer(std::string error) {
    InstanceClaim claim;
    claim.kind = InstanceClaim::Kind::NoAnswer;
    claim.error = std::move(error);
    return claim;
}

InstanceClaim answered(std::string dashboard_url) {
    InstanceClaim claim;
    claim.kind = InstanceClaim::Kind::Answered;
    claim.answer.dashboard_url = std::move(dashboard_url);
    return claim;
}

InstanceClaim ask_over_socket(const std::filesystem::path& folder, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::string error;
    platform::UniqueFd fd = platform::connect_to_instance_socket(folder, deadline, error);
    if (!fd) return no_answer(error);
    auto text = platform::read_until_closed(fd.get(), kMaxAnswerBytes, deadline, error);
    if (!text) return no_answer(error);
    if (!text->empty() && text->back() == '\n') text->pop_back();
    if (*text == kWindowAnswer) return answered({});
    if (text->rfind(kDashboardAnswer, 0) == 0 && text->size() > std::string_view(kDashboardAnswer).size())
        return answered(text->substr(std::string_view(kDashboardAnswer).size()));
    return no_answer("an answer it does not know");
}

InstanceClaim ask_over_bus(GDBusConnection* bus, const std::string& name, std::chrono::milliseconds wait) {
    std::string error;
    if (!bus_peer_is_this_user(bus, name.c_str(), error)) return no_answer(error);
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, name.c_str(), object_path_for(name).c_str(), interface_for(name).c_str(), kMethod, nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(wait.count()), nullptr, &failure);
    if (!reply) return no_answer(taken_message(failure));
    const gchar* url = nullptr;
    g_variant_get(reply, "(&s)", &url);
    InstanceClaim claim = answered(url ? url : "");
    g_variant_unref(reply);
    return claim;
}

// A bus call this program will not answer any more.
void refuse(GDBusMethodInvocation* invocation) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "Halvex is ending");
}

}  // namespace

// The library's callbacks below only keep what came or hand it to the main thread (post); the
// answers are made there, outside the library's dispatch.
struct FirstInstance::State : std::enable_shared_from_this<State> {
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint object = 0;
    bool owns_name = false;
    platform::InstanceSocket socket;
    guint socket_watch = 0;
    bool accept_posted = false;
    // Bus calls that came before the answers could be made.
    std::vector<GDBusMethodInvocation*> waiting;
    PostToMain post;
    std::function<InstanceAnswer()> answer;

    ~State() {
        if (socket_watch) g_source_remove(socket_watch);
        for (GDBusMethodInvocation* invocation : waiting) refuse(invocation);
        if (object) g_dbus_connection_unregister_object(bus, object);
        if (bus) {
            // Closing gives the name back at once.
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (node) g_dbus_node_info_unref(node);
    }

    // Called in the main loop's turn, on the thread that registered the object: the state is
    // there until it unregisters it on that same thread, after which no call reaches it.
    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                               GDBusMethodInvocation* invocation, gpointer data) {
        auto* state = static_cast<State*>(data);
        if (!state->answer) return state->waiting.push_back(invocation);
        state->post_call(invocation);
    }

    static gboolean on_socket_ready(gint, GIOCondition, gpointer data) {
        auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
        if (state && !state->accept_posted) {
            state->accept_posted = true;
            state->post([weak = state->weak_from_this()] {
                if (auto s = weak.lock()) {
                    s->accept_posted = false;
                    s->answer_connections();
                }
            });
        }
        return G_SOURCE_CONTINUE;
    }

    static void forget_weak(gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); }

    void post_call(GDBusMethodInvocation* invocation) {
        post([weak = weak_from_this(), invocation] {
            if (auto s = weak.lock()) s->answer_call(invocation);
            else refuse(invocation);
        });
    }

    // Main thread: only a caller of this user learns the dashboard's address.
    void answer_call(GDBusMethodInvocation* invocation) {
        std::string error;
        if (!bus_peer_is_this_user(g_dbus_method_invocation_get_connection(invocation),
                                   g_dbus_method_invocation_get_sender(invocation), error)) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       error.c_str());
            return;
        }
        const InstanceAnswer made = answer();
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", made.dashboard_url.c_str()));
    }

    // Main thread: every start of this user waiting at the socket gets its answer; the socket's
    // peers were checked when taken.
    void answer_connections() {
        while (platform::UniqueFd fd = platform::accept_instance_connection(socket.listener.get()))
            (void)platform::tcp_write_all(fd.get(), socket_answer(answer()));
    }

    enum class BusClaim { Owned, Taken, None };

    BusClaim claim_bus_name(const std::string& address, const std::string& name) {
        GError* failure = nullptr;
        bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &failure);
        if (!bus) {
            if (failure) g_error_free(failure);
            return BusClaim::None;
        }
        // The object is there before the name, so that whoever finds the name finds it.
        const std::string xml = "<node><interface name='" + interface_for(name) + "'><method name='" + kMethod +
                                "'><arg type='s' name='dashboard' direction='out'/></method></interface></node>";
        node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
        static const GDBusInterfaceVTable vtable{&State::on_method_call, nullptr, nullptr, {}};
        if (node)
            object = g_dbus_connection_register_object(bus, object_path_for(name).c_str(), node->interfaces[0], &vtable,
                                                       this, nullptr, nullptr);
        if (!object) return BusClaim::None;
        std::string error;
        GVariant* reply = ask_bus(bus, "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue), "(u)", error);
        if (!reply) return BusClaim::None;
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        owns_name = result == kPrimaryOwner || result == kAlreadyOwner;
        return owns_name ? BusClaim::Owned : BusClaim::Taken;
    }
};

FirstInstance::FirstInstance() : state_(std::make_shared<State>()) {}
FirstInstance::~FirstInstance() = default;

bool FirstInstance::owns_bus_name() const { return state_->owns_name; }
bool FirstInstance::holds_socket() const { return state_->socket.listener.valid(); }

void FirstInstance::serve(PostToMain post, std::function<InstanceAnswer()> answer) {
    State& state = *state_;
    state.post = std::move(post);
    state.answer = std::move(answer);
    if (holds_socket())
        state.socket_watch = g_unix_fd_add_full(G_PRIORITY_DEFAULT, state.socket.listener.get(), G_IO_IN,
                                                &State::on_socket_ready, new std::weak_ptr<State>(state_),
                                                &State::forget_weak);
    for (GDBusMethodInvocation* invocation : std::exchange(state.waiting, {})) state.post_call(invocation);
}

InstanceChannels instance_channels(const std::string& app_id, const platform::EnvLookup& env) {
    InstanceChannels channels;
    channels.bus_name = app_id;
    if (auto address = env("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) {
        channels.bus_address = *address;
    } else if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
        const std::string socket = *runtime + "/bus";
        std::error_code ec;
        if (std::filesystem::is_socket(socket, ec)) {
            gchar* escaped = g_dbus_address_escape_value(socket.c_str());
            channels.bus_address = std::string("unix:path=") + escaped;
            g_free(escaped);
        }
    }
    channels.folder = platform::private_runtime_folder(kFolderName, env);
    return channels;
}

InstanceClaim claim_instance(const InstanceChannels& channels) {
    auto first = std::make_unique<FirstInstance>();
    FirstInstance::State& state = *first->state_;
    if (channels.bus_address &&
        state.claim_bus_name(*channels.bus_address, channels.bus_name) == FirstInstance::State::BusClaim::Taken)
        return ask_over_bus(state.bus, channels.bus_name, channels.answer_wait);

    std::string error;
    if (const auto* folder = std::get_if<std::filesystem::path>(&channels.folder)) {
        switch (platform::claim_instance_socket(*folder, state.socket, error)) {
            case platform::InstanceSocketClaim::First: break;
            // Also when this start owns the name on its bus: the one that runs was given another bus, or none.
            case platform::InstanceSocketClaim::Taken: return ask_over_socket(*folder, channels.answer_wait);
            case platform::InstanceSocketClaim::Failed: break;
        }
    } else {
        error = std::get<std::string>(channels.folder);
    }

    InstanceClaim claim;
    if (!first->owns_bus_name() && !first->holds_socket()) {
        claim.kind = InstanceClaim::Kind::Unguarded;
        claim.error = error;
        return claim;
    }
    claim.kind = InstanceClaim::Kind::First;
    claim.first = std::move(first);
    return claim;
}

}  // namespace halvex::shell
