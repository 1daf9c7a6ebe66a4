#pragma once

#include "private_bus.h"

#include <QString>

namespace testsupport {

/// A private session bus with the accessibility bus launcher on it
/// (org.a11y.Bus, accessibility switched on), whose GetAddress gives the
/// address the test chooses: one that never answers, say.
///
///     testsupport::SilentBus a11y;
///     testsupport::MockA11yBus session;
///     QVERIFY2(session.start(a11y.address()), qPrintable(session.errorString()));
///     env.insert("DBUS_SESSION_BUS_ADDRESS", session.busAddress());
///
/// The destructor stops the mock and the bus, by pid.
class MockA11yBus {
public:
    MockA11yBus();

    /// Starts the bus and the launcher; GetAddress takes `stallSeconds`
    /// before it answers `a11yAddress`, and the launcher answers nothing
    /// else meanwhile.
    bool start(const QString &a11yAddress, double stallSeconds = 0, int timeoutMs = 30000);
    /// Makes the launcher stall now, as a first GetAddress of its own does:
    /// for `stallSeconds` from start() it answers nothing.
    bool stallNow();
    const QString &errorString() const { return m_error; }
    const QString &busAddress() const { return m_bus.address(); }

private:
    PrivateBus m_bus;
    QString m_error;
};

} // namespace testsupport
