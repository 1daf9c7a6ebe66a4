#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSize>
#include <QString>

#include <vector>

class QLabel;
class QWidget;

namespace watcher {

/// The captions of a window's labels (every child whose name begins with
/// "Label"), kept as CP932 bytes by label name and shown decoded, the run's
/// status texts in the language of the texts. A caption that does not
/// change costs one comparison; a label is sized to its text, from the size
/// hints it has shown before where it can, and a hidden one only when it is
/// shown. The port's label is elided in the middle to the room it is given.
class CaptionStore final : public QObject {
public:
    /// Takes the labels of `window` with their captions as they are, the
    /// sequence's initial captions put in first; `portLabel` may take at
    /// most `portRoom` pixels.
    CaptionStore(QWidget &window, QLabel *portLabel, int portRoom);

    /// Throws std::invalid_argument for a name that no label has.
    QByteArray caption(const char *label) const;
    void setCaption(const char *label, const QByteArray &text);
    /// Shows `text` in the label while its caption stays what caption()
    /// returns; a null string shows the caption again.
    void showInstead(const char *label, const QString &text);
    /// The fonts or the style changed: the kept size hints no longer hold.
    void forgetHints();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    /// A label's caption as last set, whether the label still has to be
    /// sized to it (it was hidden then), and the size hints of the texts it
    /// has shown.
    struct Caption {
        QByteArray name;
        QLabel *label = nullptr;
        QByteArray text;
        QString instead; ///< shown in place of the caption; null: none
        bool fitPending = false;
        QHash<QString, QSize> hints;
        /// Whether the label's font gives every digit one width.
        enum { Unknown, Yes, No } evenDigits = Unknown;
    };

    const Caption &captionOf(const char *name) const;
    Caption &captionOf(const char *name);
    void fit(Caption &caption);
    void display(Caption &caption);

    std::vector<Caption> m_captions; // by name
    QLabel *m_portLabel;
    int m_portRoom;
};

} // namespace watcher
