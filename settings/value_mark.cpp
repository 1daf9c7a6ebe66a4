#include "value_mark.h"

#include <QEvent>
#include <QPainter>
#include <QPolygon>

namespace settings {

namespace {

constexpr char MarkName[] = "ValueMark";

// A tooltip is shown as rich text when it looks like markup; the file's own
// bytes must never be taken for that.
QString toolTipOf(const QString &plain)
{
    return QStringLiteral("<p style='white-space:pre'>") + plain.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"))
        + QStringLiteral("</p>");
}

} // namespace

ValueMark::ValueMark(QWidget *control, const QString &text)
    : QWidget(control)
    , m_control(control)
    , m_text(text)
    , m_previousToolTip(control->toolTip())
    , m_previousDescription(control->accessibleDescription())
{
    setObjectName(QLatin1StringView(MarkName));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(control->rect());
    control->installEventFilter(this);
    control->setToolTip(toolTipOf(text));
    control->setAccessibleDescription(text);
    raise();
    show();
}

ValueMark::~ValueMark() = default;

ValueMark *ValueMark::of(const QWidget *control)
{
    return control ? control->findChild<ValueMark *>(QLatin1StringView(MarkName), Qt::FindDirectChildrenOnly)
                   : nullptr;
}

void ValueMark::remove()
{
    if (m_control) {
        m_control->removeEventFilter(this);
        m_control->setToolTip(m_previousToolTip);
        m_control->setAccessibleDescription(m_previousDescription);
    }
    hide();
    setObjectName(QString());
    deleteLater();
}

bool ValueMark::eventFilter(QObject *watched, QEvent *event)
{
    // The control's own children (a spin field's editor) come later and
    // would paint over the frame; the mark stays on top and as large.
    if (watched == m_control) {
        if (event->type() == QEvent::Resize)
            setGeometry(m_control->rect());
        else if (event->type() == QEvent::ChildAdded || event->type() == QEvent::Show)
            raise();
    }
    return QWidget::eventFilter(watched, event);
}

void ValueMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor colour = QColor::fromRgb(Colour);
    const QRect r = rect();
    // The frame, drawn inside the control's edge.
    for (int i = 0; i < Width; ++i) {
        painter.setPen(colour);
        painter.drawRect(r.adjusted(i, i, -1 - i, -1 - i));
    }
    // A small corner, for a mark seen at a glance even on a check box.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const int size = 7;
    painter.drawPolygon(QPolygon({QPoint(0, 0), QPoint(size, 0), QPoint(0, size)}));
}

} // namespace settings
