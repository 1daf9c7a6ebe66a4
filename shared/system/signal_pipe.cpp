/*
 * Hands signals from the handler to the Qt event loop through one process-wide descriptor, which
 * also marks which object is catching. Setup claims that slot before installing handlers, and
 * teardown puts the old handlers back before clearing it. The notifier exists only once every
 * handler is in place.
 */
#include "signal_pipe.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tovanel {
namespace {

// The write end for the handler; -1 while no SignalPipe catches.
std::atomic<int> g_writeEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int signal)
{
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_writeEnd.load(), &byte, 1);
    errno = saved;
}

} // namespace

SignalPipe::SignalPipe(std::initializer_list<int> numbers, QObject *parent)
    : QObject(parent)
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_read.reset(ends[0]);
    m_write.reset(ends[1]);
    int none = -1;
    // Succeeds only while the slot holds -1, so a second catcher leaves with m_before empty.
    if (!g_writeEnd.compare_exchange_strong(none, m_write.get()))
        return;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : numbers) {
        struct sigaction before = {};
        if (::sigaction(signal, &action, &before) != 0) {
            restore();
            return;
        }
        m_before.emplace_back(signal, before);
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_read.get(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalPipe::readPipe);
}

SignalPipe::~SignalPipe()
{
    m_notifier.reset();
    restore();
}

void SignalPipe::readPipe()
{
    unsigned char byte = 0, last = 0;
    // The non-blocking read ends the loop once the pipe is empty; bytes 2 then 15 give one
    // caught(15).
    while (::read(m_read.get(), &byte, 1) == 1)
        last = byte;
    if (last != 0)
        emit caught(last);
}

void SignalPipe::restore()
{
    // Newest first: for a number listed twice, the later entry saved onSignal itself, so the
    // original must go back last.
    for (auto it = m_before.crbegin(); it != m_before.crend(); ++it)
        ::sigaction(it->first, &it->second, nullptr);
    m_before.clear();
    // Clears the slot only if it holds this object's descriptor, leaving another catcher's alone.
    int mine = m_write.get();
    g_writeEnd.compare_exchange_strong(mine, -1);
}

} // namespace tovanel
