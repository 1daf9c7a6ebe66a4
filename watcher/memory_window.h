#pragma once

#include "watch_sequence.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>

namespace watcher {

/// A status window as a table: the captions and check boxes by control name,
/// starting as the real window is created, and a record of the window
/// operations ("hide", "show", "normal", "splash", "close"), also appended to
/// `journal` when one is set, to keep them in order with other calls. Tests
/// and the check tool run the sequence over it.
class MemoryWindow final : public WatchWindow {
public:
    MemoryWindow()
    {
        for (const char *zero : {"Label1", "Label2", "Label3", "Label23", "Label31"})
            m_captions.insert(zero, "0");
        m_captions.insert("Label24", "[\x96\xa2\x8a\xc4\x8e\x8b]"); // [未監視]
        m_captions.insert("Label30", "      ");
        m_captions.insert("Label27", "P");
    }

    QByteArray caption(const char *label) const override { return m_captions.value(label); }
    void setCaption(const char *label, const QByteArray &text) override { m_captions.insert(label, text); }
    bool isChecked(const char *checkBox) const override { return m_checks.value(checkBox); }
    void setChecked(const char *checkBox, bool checked) override { m_checks.insert(checkBox, checked); }

    void hideWindow() override { m_visible = false; record(QStringLiteral("hide")); }
    void showWindow() override { m_visible = true; record(QStringLiteral("show")); }
    void setNormalState() override { record(QStringLiteral("normal")); }
    void hideSplash() override { record(QStringLiteral("splash")); }
    void closeWindow() override { closed = true; record(QStringLiteral("close")); }

    /// The window starts shown (minimised) once the message loop runs.
    bool visible() const { return m_visible; }

    QStringList ops;
    QStringList *journal = nullptr;
    bool closed = false;

private:
    void record(const QString &op)
    {
        ops << op;
        if (journal)
            *journal << op;
    }

    QHash<QByteArray, QByteArray> m_captions;
    QHash<QByteArray, bool> m_checks;
    bool m_visible = true;
};

} // namespace watcher
