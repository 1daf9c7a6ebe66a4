#include "one_line_edit.h"

namespace settings {

namespace {

// A NUL ends the text as well, as it ends the old platform's strings; the
// file could not hold it either.
qsizetype firstLineBreak(const QString &text, qsizetype from = 0)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n' || text[i] == u'\0')
            return i;
    }
    return -1;
}

} // namespace

void keepFirstLine(QString &text, int &cursor)
{
    const qsizetype lineBreak = firstLineBreak(text);
    if (lineBreak < 0)
        return;
    // The field held no line break before, so the first one lies in the
    // piece just put in; the text after the cursor was there already.
    const qsizetype tailStart = cursor > lineBreak && cursor <= text.size() ? cursor : text.size();
    QString tail = text.mid(tailStart);
    if (const qsizetype inTail = firstLineBreak(tail); inTail >= 0)
        tail.truncate(inTail);
    text = text.left(lineBreak) + tail;
    cursor = int(lineBreak);
}

QValidator::State OneLineValidator::validate(QString &input, int &pos) const
{
    keepFirstLine(input, pos);
    return validateLine(input);
}

QValidator::State OneLineValidator::validateLine(const QString &) const
{
    return Acceptable;
}

} // namespace settings
