// The host's one rig-control state: four slots, each behind its own lock.
// Lock order: process, then session, then connection or tcp_port; the
// connection and tcp_port slots are never held while another lock is taken.
// Every command that touches the state takes the process slot first, so
// they run one at a time. Any thread may use it under that order.
#pragma once

#include "hamlib/cat_session.hpp"
#include "hamlib/rigctld_client.hpp"
#include "hamlib/rigctld_process.hpp"
#include "platform/process.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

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

class RigState {
public:
    // `port_listed` tells whether the session's serial port is still
    // present when a poll fails; the host uses the system's port list.
    explicit RigState(SerialPortCheck port_listed = is_serial_port_listed) : m_port_listed(std::move(port_listed)) {}
    RigState(const RigState&) = delete;
    RigState& operator=(const RigState&) = delete;

    Slot<RigctldConnection> connection;
    Slot<platform::ChildProcess> process;
    Slot<CatSession> session;
    Slot<std::uint16_t> tcp_port;

    const SerialPortCheck& port_listed() const { return m_port_listed; }

private:
    SerialPortCheck m_port_listed;
};

}  // namespace varlune::hamlib
