// Helpers shared by the rig-control tests: a log capture, a temporary
// resource folder, small scripted fake rigctld servers on ephemeral ports, a
// stand-in child process, and a cross-process lock for TCP port 4532.
#pragma once

#include "common/log.hpp"
#include "hamlib/rig_state.hpp"
#include "platform/process.hpp"
#include "platform/tcp_listeners.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace varlune::test {

struct LogLine {
    log::Level level;
    std::string target;
    std::string message;
};

// Collects every log record while it lives.
class LogCapture {
public:
    LogCapture() : m_sink(std::make_shared<Sink>()) { log::install_sink(m_sink); }
    ~LogCapture() { log::install_sink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const {
        std::lock_guard lock(m_sink->mutex);
        return m_sink->lines;
    }
    // Messages whose text starts with `prefix`.
    std::vector<LogLine> starting_with(std::string_view prefix) const {
        std::vector<LogLine> found;
        for (const LogLine& line : lines()) {
            if (line.message.starts_with(prefix)) {
                found.push_back(line);
            }
        }
        return found;
    }
    void clear() {
        std::lock_guard lock(m_sink->mutex);
        m_sink->lines.clear();
    }

private:
    struct Sink final : log::Sink {
        void write(log::Level level, std::string_view target, std::string_view message) override {
            std::lock_guard lock(mutex);
            lines.push_back({level, std::string(target), std::string(message)});
        }
        mutable std::mutex mutex;
        std::vector<LogLine> lines;
    };
    std::shared_ptr<Sink> m_sink;
};

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "varlune-rig-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The four slots of a rig-control state as tests look into them, and fill
// them to build a state no command leaves behind.
class RigStateProbe {
public:
    static auto process(hamlib::RigState& state) { return state.m_process.lock(); }
    static auto session(hamlib::RigState& state) { return state.m_session.lock(); }
    static auto connection(hamlib::RigState& state) { return state.m_connection.lock(); }
    static auto tcp_port(hamlib::RigState& state) { return state.m_tcp_port.lock(); }
};

// An application folder: a temporary one holding
// resources/hamlib/rigctld: a link to the real program or a script.
class TestApp final {
public:
    const std::filesystem::path& resource_dir() const { return m_dir.path(); }

    std::filesystem::path rigctld_path() const { return m_dir.path() / "resources/hamlib/rigctld"; }
    void use_real_rigctld() {
        std::filesystem::create_directories(rigctld_path().parent_path());
        std::filesystem::create_symlink("/usr/bin/rigctld", rigctld_path());
    }
    // A shell script standing in for rigctld.
    void use_script(const std::string& body) {
        std::filesystem::create_directories(rigctld_path().parent_path());
        {
            std::ofstream out(rigctld_path());
            out << "#!/bin/sh\n" << body << "\n";
        }
        std::filesystem::permissions(rigctld_path(), std::filesystem::perms::owner_all);
    }
    // A stand-in that answers the capabilities run ("-m N -u", which connect
    // makes first) with this port type and runs `body` for the daemon.
    void use_rig_script(const std::string& body, const std::string& port_type = "None") {
        use_script(fmt::format("case \" $* \" in *' -u '*) printf 'Port type:\\t%s\\n' '{}'; exit 0;; esac\n{}",
                               port_type, body));
    }

private:
    TempDir m_dir;
};

inline std::string fixture(const std::string& name) { return std::string(VARLUNE_TEST_FIXTURES) + "/hamlib/" + name; }

// rigctld's port 4532 is fixed; this lock keeps test programs of several
// build folders from using it at the same time.
class Port4532Lock {
public:
    Port4532Lock() {
        m_fd = ::open("/tmp/varlune-rigctld-4532.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_EX);
        }
    }
    ~Port4532Lock() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Port4532Lock(const Port4532Lock&) = delete;
    Port4532Lock& operator=(const Port4532Lock&) = delete;

private:
    int m_fd = -1;
};

// Another program on 127.0.0.1:PORT that listens and never accepts (the
// hold_port helper), running until destroyed.
class PortHolderProgram {
public:
    explicit PortHolderProgram(std::uint16_t port, int backlog = 8) : m_process(start(port, backlog)) {
        // Ready once the system lists its listener; hold_port either listens
        // or exits.
        while (platform::loopback_port_holder(port, m_process.pid()) != platform::PortHolder::Process) {
            if (auto ended = m_process.try_wait(); !ended || ended->has_value()) {
                throw std::runtime_error("hold_port could not listen on " + std::to_string(port));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~PortHolderProgram() {
        (void)m_process.terminate();
        (void)m_process.wait();
    }
    PortHolderProgram(const PortHolderProgram&) = delete;
    PortHolderProgram& operator=(const PortHolderProgram&) = delete;

private:
    static platform::ChildProcess start(std::uint16_t port, int backlog) {
        auto p = platform::ChildProcess::spawn(VARLUNE_HOLD_PORT, {std::to_string(port), std::to_string(backlog)});
        if (!p) {
            throw std::runtime_error(p.error());
        }
        return std::move(*p);
    }
    platform::ChildProcess m_process;
};

// Waits (without a deadline of its own; ctest's time-out bounds it) until a
// child of this process has ended and waits to be reaped. The child is looked
// at with WNOWAIT, so it stays for its owner to reap. (Its /proc state turns
// to zombie while the process's other threads may still hold its sockets; a
// poll made then can still reach them.)
inline void wait_until_ended(std::uint32_t pid) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A child that runs until stopped, standing in for rigctld's process where
// a test needs one that is alive (or, once killed, dead).
class StandInProcess {
public:
    StandInProcess() : m_process(start()) {}
    ~StandInProcess() {
        (void)m_process.terminate();
        (void)m_process.wait();
    }
    platform::ChildProcess& get() { return m_process; }
    void kill_and_reap() {
        (void)m_process.terminate();
        (void)m_process.wait();
    }

private:
    static platform::ChildProcess start() {
        auto p = platform::ChildProcess::spawn("/bin/sleep", {"600"});
        if (!p) {
            throw std::runtime_error(p.error());
        }
        return std::move(*p);
    }
    platform::ChildProcess m_process;
};

// One accepted connection of a fake server, as its script sees it.
class FakeClient {
public:
    explicit FakeClient(int fd) : m_fd(fd) {}
    // Reads one command line (without its line feed); empty on EOF.
    std::string read_command() {
        std::string line;
        char ch = 0;
        while (::recv(m_fd, &ch, 1, 0) == 1) {
            if (ch == '\n') {
                return line;
            }
            line.push_back(ch);
        }
        return line;
    }
    void send(std::string_view bytes) { (void)::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Waits until the peer closes or the server shuts down.
    void hold() {
        char ch = 0;
        while (::recv(m_fd, &ch, 1, 0) > 0) {
        }
    }

private:
    int m_fd;
};

// A scripted rigctld stand-in on 127.0.0.1 and an ephemeral port. Each
// accepted connection is handed, in order, to `script` with its index
// (0 for the first); the connection closes when the script returns.
class FakeRigctld {
public:
    using Script = std::function<void(FakeClient&, int)>;

    explicit FakeRigctld(Script script) : m_script(std::move(script)) {
        m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        int one = 1;
        ::setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listen_fd, 8) != 0) {
            throw std::runtime_error("fake rigctld: cannot listen");
        }
        socklen_t length = sizeof address;
        ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeRigctld() {
        m_stopping = true;
        ::shutdown(m_listen_fd, SHUT_RDWR);
        {
            std::lock_guard lock(m_mutex);
            if (m_current_fd >= 0) {
                ::shutdown(m_current_fd, SHUT_RDWR);
            }
        }
        m_thread.join();
        ::close(m_listen_fd);
    }
    FakeRigctld(const FakeRigctld&) = delete;
    FakeRigctld& operator=(const FakeRigctld&) = delete;

    std::uint16_t port() const { return m_port; }
    int connections() const { return m_connections.load(); }
    // Stops listening: later connection attempts are refused.
    void stop_listening() { ::shutdown(m_listen_fd, SHUT_RDWR); }

private:
    void serve() {
        for (int index = 0; !m_stopping; ++index) {
            int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            m_connections += 1;
            {
                std::lock_guard lock(m_mutex);
                m_current_fd = fd;
            }
            FakeClient client(fd);
            m_script(client, index);
            {
                std::lock_guard lock(m_mutex);
                m_current_fd = -1;
            }
            ::close(fd);
        }
    }

    Script m_script;
    int m_listen_fd = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::mutex m_mutex;
    int m_current_fd = -1;
};

// A script that answers "f" and "m" like a healthy rig at 14.074 MHz USB.
inline void answer_healthy(FakeClient& client) {
    for (;;) {
        std::string command = client.read_command();
        if (command == "f") {
            client.send("14074000\n");
        } else if (command == "m") {
            client.send("USB\n2400\n");
        } else {
            return;
        }
    }
}

}  // namespace varlune::test
