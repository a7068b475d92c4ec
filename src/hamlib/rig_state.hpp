// The host's one rig-control state: four slots (the rigctld process, the CAT
// session's record, the connection to rigctld and its TCP port), each behind
// its own lock, reached only through this type so that the locking lives
// here. Lock order: process, then session, then connection or tcp_port; the
// connection and tcp_port slots are never held while another lock is taken.
// A command that starts, polls or ends a session holds the process slot for
// its whole run (RigState::Command), so such commands run one at a time. Any
// thread may use it.
#pragma once

#include "hamlib/cat_session.hpp"
#include "hamlib/rigctld_client.hpp"
#include "hamlib/rigctld_process.hpp"
#include "platform/process.hpp"

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace varlune::test {
class RigStateProbe;
}

namespace varlune::hamlib {

// An optional value behind its own mutex; lock() gives access while the
// returned guard lives.
template <typename T>
class Slot {
public:
    class Guard {
    public:
        explicit Guard(Slot& slot) : m_lock(slot.m_mutex), m_value(&slot.m_value) {}
        std::optional<T>& operator*() const { return *m_value; }
        std::optional<T>* operator->() const { return m_value; }

    private:
        std::unique_lock<std::mutex> m_lock;
        std::optional<T>* m_value;
    };

    Guard lock() { return Guard(*this); }

private:
    std::mutex m_mutex;
    std::optional<T> m_value;
};

// A verified session as connect hands it over.
struct StartedSession {
    platform::ChildProcess process;
    std::uint16_t port = 0;
    CatSession record;
    std::optional<RigctldConnection> connection;
};

class RigState {
public:
    // `port_listed` tells whether the session's serial port is still
    // present when a poll fails; the host uses the system's port list.
    explicit RigState(SerialPortCheck port_listed = is_serial_port_listed) : m_port_listed(std::move(port_listed)) {}
    RigState(const RigState&) = delete;
    RigState& operator=(const RigState&) = delete;

    // One command's hold on the state: the process slot's lock, from the
    // command's start to its end.
    class Command {
    public:
        // Whether a rigctld of this state is running.
        bool has_process() const { return m_process->has_value(); }
        // connect's last step: fills the four slots.
        void store(StartedSession started);
        // One poll of the stored session (under the session's and the
        // connection's locks). Errors: "Sin proceso rigctld activo", "Sin
        // sesión CAT activa", or the poll's definitive failure.
        std::expected<CatData, std::string> poll(std::uint16_t port);
        // Ends the session: stops rigctld with the reason `motivo` and empties
        // the process and session slots. `forget_connection` also empties the
        // connection and tcp_port slots (a disconnect does; the application's
        // shutdown leaves them as they are).
        void end(std::string_view motivo, bool forget_connection);

    private:
        friend class RigState;
        explicit Command(RigState& state) : m_state(state), m_process(state.m_process.lock()) {}
        RigState& m_state;
        Slot<platform::ChildProcess>::Guard m_process;
    };

    // Waits for the command under way, if any, and holds the state.
    Command command() { return Command(*this); }
    // The stored session's port, read without waiting for a command under
    // way (a poll during a connect is answered at once).
    std::optional<std::uint16_t> tcp_port() { return *m_tcp_port.lock(); }

    const SerialPortCheck& port_listed() const { return m_port_listed; }

private:
    friend class test::RigStateProbe;

    Slot<RigctldConnection> m_connection;
    Slot<platform::ChildProcess> m_process;
    Slot<CatSession> m_session;
    Slot<std::uint16_t> m_tcp_port;
    SerialPortCheck m_port_listed;
};

}  // namespace varlune::hamlib
