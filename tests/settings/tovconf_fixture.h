#pragma once

// Small helpers shared by the settings editor's window tests.

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace tovconftest {

/// Types `text` key by key, any characters (QTest::keyClicks takes ASCII only).
inline void typeText(QWidget *widget, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text.mid(i, length), Qt::NoModifier);
        i += length - 1;
    }
}

/// A settings file in a private temporary directory.
class TempSettings {
public:
    QString path() const { return m_dir.path() + QStringLiteral("/tovanel/Tovanel.Ini"); }
    QString dirPath() const { return m_dir.path(); }

    void write(const QByteArray &bytes) const
    {
        QDir().mkpath(m_dir.path() + QStringLiteral("/tovanel"));
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    QByteArray read() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    bool exists() const { return QFile::exists(path()); }

private:
    QTemporaryDir m_dir;
};

/// Runs `act` once `dialog` is shown (as a modal exec() in the caller does),
/// polling from the event loop for up to 30 s.
inline void whenShown(QWidget *dialog, std::function<void()> act)
{
    auto *timer = new QTimer;
    auto deadline = QDeadlineTimer(30000);
    QObject::connect(timer, &QTimer::timeout, [timer, dialog, act, deadline] {
        if (dialog->isVisible() || deadline.hasExpired()) {
            timer->stop();
            timer->deleteLater();
            if (dialog->isVisible())
                act();
            // A failed check returns early: close the window so that the
            // caller's exec() ends and the failure shows.
            if (dialog->isVisible())
                dialog->close();
        }
    });
    timer->start(10);
}

/// Runs `act` with the next modal widget (a message box) once it is shown.
inline void whenModalShown(std::function<void(QWidget *)> act)
{
    auto *timer = new QTimer;
    auto deadline = QDeadlineTimer(30000);
    QObject::connect(timer, &QTimer::timeout, [timer, act, deadline] {
        QWidget *modal = QApplication::activeModalWidget();
        if ((modal && modal->isVisible()) || deadline.hasExpired()) {
            timer->stop();
            timer->deleteLater();
            if (modal) {
                act(modal);
                if (modal->isVisible())
                    modal->close();
            }
        }
    });
    timer->start(10);
}

} // namespace tovconftest
