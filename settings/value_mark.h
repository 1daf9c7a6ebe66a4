#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

namespace settings {

/// The mark of a control whose value the dialog did not show as the file
/// holds it: a coloured frame painted over the control's own edge, so that
/// nothing of the designed layout moves, and a text (what the file holds,
/// what a save writes) as the control's tooltip and accessible description.
/// It takes no input; clicks reach the control below.
class ValueMark : public QWidget {
    Q_OBJECT
public:
    /// The frame's colour and width.
    static constexpr QRgb Colour = 0xD9480F;
    static constexpr int Width = 2;

    /// Marks `control` with `text`, plain text on as many lines as it has.
    ValueMark(QWidget *control, const QString &text);
    ~ValueMark() override;

    /// The mark on `control`, or null.
    static ValueMark *of(const QWidget *control);

    const QString &text() const { return m_text; }

    /// Takes the mark away: the control gets back the tooltip and the
    /// description it had before.
    void remove();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<QWidget> m_control;
    QString m_text;
    QString m_previousToolTip;
    QString m_previousDescription;
};

} // namespace settings
