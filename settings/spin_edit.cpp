#include "spin_edit.h"

#include <QLineEdit>
#include <QStyle>

#include <algorithm>
#include <optional>

namespace settings {

namespace {

// Longest text accepted while typing: a sign and nine digits, so that the
// number always fits in an int.
constexpr qsizetype MaxTypedLength = 10;

// The integer the text spells (optional sign, decimal digits), or nullopt.
std::optional<long long> parseInteger(QStringView text)
{
    text = text.trimmed();
    if (text.isEmpty() || text.size() > MaxTypedLength)
        return std::nullopt;
    qsizetype i = (text[0] == u'+' || text[0] == u'-') ? 1 : 0;
    if (i == text.size())
        return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return text[0] == u'-' ? -value : value;
}

} // namespace

SpinEdit::SpinEdit(QWidget *parent)
    : QSpinBox(parent)
{
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    setAccelerated(false);
}

void SpinEdit::setup(int minimum, int maximum, int increment)
{
    setRange(minimum, maximum);
    setSingleStep(increment);
}

int SpinEdit::interpret(const QString &text) const
{
    const std::optional<long long> number = parseInteger(text);
    if (!number)
        return minimum();
    return int(std::clamp<long long>(*number, minimum(), maximum()));
}

int SpinEdit::value() const
{
    return interpret(lineEdit()->text());
}

long long SpinEdit::typedNumber() const
{
    return parseInteger(lineEdit()->text()).value_or(minimum());
}

int SpinEdit::stepped(int steps) const
{
    return int(std::clamp<long long>(typedNumber() + (long long)steps * singleStep(), minimum(), maximum()));
}

void SpinEdit::stepBy(int steps)
{
    // QSpinBox would spend the first step after typing on taking in a text
    // that is not final yet ("", "+07"), and would not step at all.
    QSpinBox::setValue(stepped(steps));
    if (style()->styleHint(QStyle::SH_SpinBox_SelectOnStep, nullptr, this))
        selectAll();
}

QAbstractSpinBox::StepEnabled SpinEdit::stepEnabled() const
{
    if (isReadOnly())
        return StepNone;
    // Judged from the text, not from the last value QSpinBox took in.
    const long long from = typedNumber();
    StepEnabled enabled = StepNone;
    if (stepped(1) != from)
        enabled |= StepUpEnabled;
    if (stepped(-1) != from)
        enabled |= StepDownEnabled;
    return enabled;
}

QValidator::State SpinEdit::validate(QString &input, int &) const
{
    // Out-of-range numbers stay editable (Intermediate); fixup() brings them
    // into range when editing ends. Only text that is no number is refused.
    const QStringView text = QStringView(input).trimmed();
    if (text.isEmpty() || text == u"-" || text == u"+")
        return QValidator::Intermediate;
    const std::optional<long long> number = parseInteger(text);
    if (!number)
        return QValidator::Invalid;
    // Only the plain decimal form counts as done ("+5", "05" or " 5" become
    // "5" through fixup()), so QSpinBox's own parser never sees anything else.
    const bool plain = text.size() == input.size() && QString::number(*number) == text;
    return plain && *number >= minimum() && *number <= maximum() ? QValidator::Acceptable
                                                                 : QValidator::Intermediate;
}

void SpinEdit::fixup(QString &input) const
{
    input = QString::number(interpret(input));
}

} // namespace settings
