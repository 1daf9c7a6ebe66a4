#pragma once

// Whether a form's texts fit its designed controls, in each language: the
// controls keep the places and sizes of their layout file, so a translated
// text must fit the room the control has there (or be no wider than the
// designed text, where that did not fit either).

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFontMetrics>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>
#include "english_texts.h"
#include <QXmlStreamReader>

#include <memory>

/// Fails the test with the list of the texts that do not fit.
#define TOVANEL_VERIFY_FIT(faults)                                                                                 \
    do {                                                                                                           \
        const QStringList found_ = (faults);                                                                       \
        QVERIFY2(found_.isEmpty(), qPrintable(found_.join(QStringLiteral("; "))));                                 \
    } while (false)

namespace testsupport {

/// The width of each named control in a layout file, as designed.
inline QHash<QString, int> designedWidths(const QString &uiFile)
{
    QHash<QString, int> widths;
    QFile file(uiFile);
    if (!file.open(QIODevice::ReadOnly))
        return widths;
    QXmlStreamReader xml(&file);
    QStringList widgets;
    bool inGeometry = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("widget"))
                widgets << xml.attributes().value(QLatin1String("name")).toString();
            else if (xml.name() == QLatin1String("property"))
                inGeometry = xml.attributes().value(QLatin1String("name")) == QLatin1String("geometry");
            else if (inGeometry && xml.name() == QLatin1String("width") && !widgets.isEmpty())
                widths.insert(widgets.last(), xml.readElementText().toInt());
        } else if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("widget") && !widgets.isEmpty())
                widgets.removeLast();
            else if (xml.name() == QLatin1String("property"))
                inGeometry = false;
        }
    }
    return widths;
}

/// The text a control shows, and the room it has for it at `width`.
struct ControlText {
    QString text;
    int room = 0;
    int advance = 0;
};

inline ControlText controlText(const QWidget *control, int width)
{
    ControlText shown;
    const QStyle *style = control->style();
    if (const auto *label = qobject_cast<const QLabel *>(control)) {
        shown.text = label->text();
        shown.room = width - 2 * label->margin() - qMax(0, label->indent());
    } else if (const auto *button = qobject_cast<const QAbstractButton *>(control)) {
        shown.text = button->text();
        if (qobject_cast<const QCheckBox *>(control))
            shown.room = width - style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, control)
                - style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, control);
        else if (qobject_cast<const QRadioButton *>(control))
            shown.room = width - style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, control)
                - style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, control);
        else
            shown.room = width - 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, control);
    } else if (const auto *memo = qobject_cast<const QTextEdit *>(control)) {
        shown.text = memo->toPlainText();
        shown.room = width - 2 * memo->frameWidth() - 2 * int(memo->document()->documentMargin());
    } else {
        return shown;
    }
    const QFontMetrics metrics(control->font());
    for (const QString &line : shown.text.split(QLatin1Char('\n')))
        shown.advance = qMax(shown.advance, metrics.horizontalAdvance(line));
    return shown;
}

/// The controls of `translated` whose text is wider than their designed
/// room and than the text of the same control in `designed`, as
/// "name: text (advance > room)"; empty when every text fits.
inline QStringList textsThatDoNotFit(const QWidget &designed, const QWidget &translated,
                                     const QHash<QString, int> &widths)
{
    QStringList faults;
    for (auto at = widths.cbegin(); at != widths.cend(); ++at) {
        const auto *original = designed.findChild<const QWidget *>(at.key());
        const auto *control = translated.findChild<const QWidget *>(at.key());
        if (!original || !control)
            continue;
        const ControlText before = controlText(original, at.value());
        const ControlText after = controlText(control, at.value());
        if (after.text.isEmpty() || after.advance <= qMax(after.room, before.advance))
            continue;
        faults << QStringLiteral("%1: \"%2\" (%3 > %4)").arg(at.key(), after.text).arg(after.advance).arg(after.room);
    }
    faults.sort();
    return faults;
}

} // namespace testsupport
