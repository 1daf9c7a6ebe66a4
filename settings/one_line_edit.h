#pragma once

#include <QString>
#include <QValidator>

namespace settings {

/// Keeps `text` on one line, as a one-line edit of the old platform did: of
/// the piece just put in, which ends at `cursor`, what follows its first line
/// break (CR or LF, or a NUL, which ends a string there) is left out, and the text after the piece stays. A text
/// set as a whole ends at the cursor, so it keeps what stands before its first
/// line break. `cursor` moves to the end of what was kept of the piece.
void keepFirstLine(QString &text, int &cursor);

/// The validator of a one-line field: it never lets a line break or a NUL in, from a
/// paste, a drop, typing or a text set by the program. Derived validators
/// judge the one line in validateLine.
class OneLineValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override;

protected:
    virtual State validateLine(const QString &line) const;
};

} // namespace settings
