// The rig-control state's commands: every lock of the four slots is taken
// here, in the order rig_state.hpp gives.
#include "hamlib/rig_state.hpp"

namespace varlune::hamlib {

// The process slot is already held by this Command. Each other slot is then locked and released in
// turn, and none is held while another is taken.
void RigState::Command::store(StartedSession started) {
    m_process->emplace(std::move(started.process));
    *m_state.m_tcp_port.lock() = started.port;
    *m_state.m_session.lock() = std::move(started.record);
    *m_state.m_connection.lock() = std::move(started.connection);
}

std::expected<CatData, std::string> RigState::Command::poll(std::uint16_t port) {
    // The session is locked before the connection, as the lock order requires. Both stay held for
    // the whole poll with its retries.
    auto session = m_state.m_session.lock();
    auto connection = m_state.m_connection.lock();
    if (!m_process->has_value()) {
        return std::unexpected(std::string("Sin proceso rigctld activo"));
    }
    if (!session->has_value()) {
        return std::unexpected(std::string("Sin sesión CAT activa"));
    }
    return poll_cat_with_recovery(port, *connection, **session, **m_process, m_state.m_port_listed);
}

// The process is moved out and its slot emptied before rigctld is stopped. The session record,
// when there is one, is passed along so the stop can use it.
void RigState::Command::end(std::string_view motivo, bool forget_connection) {
    auto session = m_state.m_session.lock();
    if (m_process->has_value()) {
        platform::ChildProcess running = std::move(**m_process);
        m_process->reset();
        stop_rigctld(std::move(running), session->has_value() ? &**session : nullptr, motivo);
    }
    // The session is cleared even when no process was running.
    session->reset();
    if (forget_connection) {
        // Each slot is locked briefly while the session's lock is still held, which keeps the
        // order session, then connection or tcp_port.
        m_state.m_connection.lock()->reset();
        m_state.m_tcp_port.lock()->reset();
    }
}

}  // namespace varlune::hamlib
