#pragma once
// Talking to a real program's browser host from a test: the dashboard address it prints,
// and one command through its bridge.
#include <httplib.h>

#include <optional>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

namespace halvex::test {

struct Dashboard {
    int port = 0;
    std::string token;
};

inline std::optional<Dashboard> dashboard_of(const std::string& out) {
    static const std::regex line(R"(\[Halvex\] Dashboard: http://127\.0\.0\.1:(\d+)/#token=([A-Za-z0-9_\-]+))");
    std::smatch m;
    if (!std::regex_search(out, m, line)) return std::nullopt;
    return Dashboard{std::stoi(m[1]), m[2]};
}

// One command through the bridge; answers the bridge's reply object, or null when the
// connection gave no answer.
inline nlohmann::json invoke(const Dashboard& d, const std::string& cmd, const nlohmann::json& args,
                             int timeout_s = 20) {
    httplib::Client client("127.0.0.1", d.port);
    client.set_read_timeout(timeout_s, 0);
    httplib::Headers headers{{"X-Halvex-Token", d.token}};
    auto res = client.Post("/__shell/invoke", headers, nlohmann::json{{"cmd", cmd}, {"args", args}}.dump(),
                           "application/json");
    if (!res) return nullptr;
    return nlohmann::json::parse(res->body, nullptr, false);
}

}  // namespace halvex::test
