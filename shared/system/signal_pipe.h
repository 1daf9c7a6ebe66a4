#pragma once

#include "unique_fd.h"

#include <QObject>

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include <signal.h>

class QSocketNotifier;

namespace tovanel {

/// Signals brought into the event loop through a self-pipe: the handler only
/// writes the signal's number to the pipe, and `caught` is emitted from the
/// loop once it reads it. One may catch at a time in a process.
class SignalPipe final : public QObject {
    Q_OBJECT
public:
    /// Catches the signals `numbers` (with SA_RESTART) for as long as it
    /// lives, and puts back what was there before when it goes. When the pipe
    /// or a handler cannot be set up, or another SignalPipe is catching,
    /// nothing is caught (isCatching() says so).
    explicit SignalPipe(std::initializer_list<int> numbers, QObject *parent = nullptr);
    ~SignalPipe() override;

    bool isCatching() const { return m_notifier != nullptr; }

signals:
    /// The last of the signals that arrived since the loop last read the pipe:
    /// several that come at once are one.
    void caught(int signal);

private:
    void readPipe();
    void restore();

    UniqueFd m_read;
    UniqueFd m_write;
    std::vector<std::pair<int, struct sigaction>> m_before; ///< the handlers put back
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace tovanel
