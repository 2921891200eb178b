#pragma once
// The fake OpenRGB server's connection record: one JSON line for every connection it accepts
// and one as each closes, with who closed it, so that tests can count the connections a client
// makes and see how it ends them:
//   {"connection":3,"event":"accepted"}
//   {"connection":3,"event":"closed","by":"client-fin"}   ("client-rst", "server")
// Each line goes out with a single write() to a file opened for appending.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvex::fake_openrgb {

class ConnectionRecordFile {
public:
    explicit ConnectionRecordFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}
    ~ConnectionRecordFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    ConnectionRecordFile(const ConnectionRecordFile&) = delete;
    ConnectionRecordFile& operator=(const ConnectionRecordFile&) = delete;

    void add(int connection, const std::string& event) {
        if (fd_ < 0) return;
        nlohmann::json line = {{"connection", connection}};
        if (event == "accepted") {
            line["event"] = "accepted";
        } else {
            line["event"] = "closed";
            line["by"] = event;
        }
        const std::string text = line.dump() + "\n";
        std::size_t off = 0;
        while (off < text.size()) {
            const ssize_t w = ::write(fd_, text.data() + off, text.size() - off);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return;
            off += static_cast<std::size_t>(w);
        }
    }

private:
    int fd_;
};

// What the record says so far (a last line still being written is left out).
struct ConnectionCounts {
    int accepted = 0;
    int closed_by_client_fin = 0;
    int closed_by_client_rst = 0;
    int closed_by_server = 0;
    int open() const { return accepted - closed_by_client_fin - closed_by_client_rst - closed_by_server; }
};

inline ConnectionCounts read_connection_record(const std::filesystem::path& file) {
    ConnectionCounts counts;
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const auto j = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
        if (!j.is_object()) continue;
        const std::string event = j.value("event", ""), by = j.value("by", "");
        if (event == "accepted") ++counts.accepted;
        else if (by == "client-fin") ++counts.closed_by_client_fin;
        else if (by == "client-rst") ++counts.closed_by_client_rst;
        else if (by == "server") ++counts.closed_by_server;
    }
    return counts;
}

}  // namespace halvex::fake_openrgb
