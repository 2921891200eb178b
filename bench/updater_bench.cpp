// The updater's costly steps: verifying the signature of a 50 MB package (BLAKE2b-512 over
// the file, then Ed25519), and one update check against a loopback HTTPS server.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_config/semantic_version.hpp"
#include "minisign/minisign.hpp"
#include "updater/update_commands.hpp"

namespace fs = std::filesystem;

namespace {

// Runs a command found through PATH, with stdin, stdout and stderr all on /dev/null and the
// current environment. It returns the exit status, or -1 if the spawn fails or the child does not
// exit normally. args is taken by value so that data() yields the mutable char* that argv
// requires.
int run_quietly(std::vector<std::string> args) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns the whole file as text; a file that cannot be opened yields an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A folder with a key pair and a 50 MB package signed both ways; removed at exit.
struct SignedPackage {
    fs::path dir, package, legacy_package;
    std::string pub, sig, legacy_sig;
    // ok is true only when key generation and both signings succeed.
    bool ok = false;

    SignedPackage() {
        std::string pattern = (fs::temp_directory_path() / "halvex-bench-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place; if it fails, dir stays empty, ok stays false and
        // the destructor removes nothing.
        if (!::mkdtemp(pattern.data())) return;
        dir = pattern;
        package = dir / "package.tar.gz";
        legacy_package = dir / "legacy.tar.gz";
        {
            std::ofstream out(package, std::ios::binary);
            // There are 50 blocks of 1 MiB each (52428800 bytes), and each byte is (i·131 + j·7) &
            // 0xff; for example, i = 1 and j = 1 give 138. The contents therefore differ from
            // block to block.
            std::string block(1 << 20, '\0');
            for (int i = 0; i < 50; ++i) {
                for (std::size_t j = 0; j < block.size(); ++j) block[j] = static_cast<char>((i * 131 + j * 7) & 0xff);
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        // The copy is made before signing, so the two packages are byte-identical and differ only
        // in the kind of signature.
        fs::copy_file(package, legacy_package);
        const std::string key = (dir / "k.key").string(), pubf = (dir / "k.pub").string();
        // -G -W creates a key pair without a password; -S signs in the default prehashed mode, and
        // -l in legacy mode. The && chain skips the later steps once one fails.
        ok = run_quietly({"minisign", "-G", "-W", "-p", pubf, "-s", key}) == 0 &&
             run_quietly({"minisign", "-S", "-s", key, "-m", package.string()}) == 0 &&
             run_quietly({"minisign", "-S", "-l", "-s", key, "-m", legacy_package.string()}) == 0;
        // These files are read even when ok is false, in which case some of the strings may be
        // empty; minisign writes each signature next to its file, with .minisig appended.
        pub = slurp(pubf);
        sig = slurp(package.string() + ".minisig");
        legacy_sig = slurp(legacy_package.string() + ".minisig");
    }
    ~SignedPackage() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

// The function-local static is built on first use and shared by all three benchmarks, so the key
// and the 50 MB file are made once and removed at program exit.
SignedPackage& signed_package() {
    static SignedPackage p;
    return p;
}

void BM_VerifyPackage50MB(benchmark::State& state) {
    auto& p = signed_package();
    if (!p.ok) {
        state.SkipWithError("minisign could not make the package");
        return;
    }
    for (auto _ : state) {
        auto r = halvex::minisign::verify_file(p.package, p.sig, p.pub);
        if (!r.ok) state.SkipWithError(r.error.c_str());
    }
    // 50 × 2^20 = 52428800 bytes per iteration, the same as the package size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 50 * (1 << 20));
}
BENCHMARK(BM_VerifyPackage50MB)->Unit(benchmark::kMillisecond);

void BM_VerifyPackage50MBLegacy(benchmark::State& state) {
    auto& p = signed_package();
    if (!p.ok) {
        state.SkipWithError("minisign could not make the package");
        return;
    }
    for (auto _ : state) {
        auto r = halvex::minisign::verify_file(p.legacy_package, p.legacy_sig, p.pub);
        if (!r.ok) state.SkipWithError(r.error.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 50 * (1 << 20));
}
BENCHMARK(BM_VerifyPackage50MBLegacy)->Unit(benchmark::kMillisecond);

// One check_app_update (connection, TLS handshake, manifest, comparison) against a
// loopback HTTPS server with a certificate made for the run.
void BM_UpdateCheckLoopback(benchmark::State& state) {
    auto& p = signed_package();
    const fs::path cert = p.dir / "cert.pem", key = p.dir / "key.pem";
    if (p.dir.empty() ||
        run_quietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", key.string(), "-out", cert.string(), "-days", "2", "-subj", "/CN=bench", "-addext",
                     "subjectAltName=IP:127.0.0.1"}) != 0) {
        state.SkipWithError("openssl could not make a certificate");
        return;
    }
    httplib::SSLServer server(cert.c_str(), key.c_str());
    server.Get("/brimsen/update.json", [](const httplib::Request&, httplib::Response& res) {
        // The manifest's version 0.7.0 is above the current 0.6.3 set below, so the comparison
        // finds an update every time.
        res.set_content(R"({"version":"0.7.0","notes":"n","pub_date":"2025-06-01T09:05:00Z",)"
                        R"("platforms":{"linux-x86_64":{"url":"https://127.0.0.1:1/p.tar.gz","signature":"s"}}})",
                        "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread t([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();

    halvex::updater::UpdaterSettings s;
    s.endpoints = {"https://127.0.0.1:" + std::to_string(port) + "/brimsen/update.json"};
    s.pubkey = p.pub;
    s.current_version = *halvex::app_config::parse_semantic_version("0.6.3");
    s.ca_file = cert.string();
    for (auto _ : state) {
        auto r = halvex::updater::check_app_update(s);
        if (!r.ok) state.SkipWithError(r.body.c_str());
    }
    // The server is stopped before the join, because listen_after_bind returns only once the
    // server stops.
    server.stop();
    t.join();
}
BENCHMARK(BM_UpdateCheckLoopback)->Unit(benchmark::kMillisecond);

}  // namespace
