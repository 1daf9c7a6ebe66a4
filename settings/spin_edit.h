#pragma once

#include <QSpinBox>

namespace settings {

/// A spin field that behaves like the old designer's spin edit: any whole
/// number may be typed, and it is brought into the range when the field
/// loses the focus; an emptied field counts as the minimum.
class SpinEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit SpinEdit(QWidget *parent = nullptr);

    /// The number the field shows, brought into the range; the minimum when
    /// the field holds no number. Deliberately hides QSpinBox::value(), which
    /// lags behind a text that is being typed.
    int value() const;

    /// Range and increment in one call, as the dialog's table gives them.
    void setup(int minimum, int maximum, int increment);

    /// Steps from the number the field holds, also one still being typed,
    /// and brings the result into the range.
    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;
    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;

private:
    int interpret(const QString &text) const;
    long long typedNumber() const;
    int stepped(int steps) const;
};

} // namespace settings
