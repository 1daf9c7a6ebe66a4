#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TAboutBox;
}

namespace settings {

/// The About box: icon, product name, version and a note. Shown modally from
/// the settings dialog and only hidden between showings. OK gives 1, the
/// window's Close 2; neither Enter nor Esc closes it.
class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget *parent = nullptr);
    ~TAboutBox() override;

    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void finishLayout();

    std::unique_ptr<Ui::TAboutBox> m_ui;
    bool m_laidOut = false;
};

} // namespace settings
