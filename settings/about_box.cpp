#include "about_box.h"

#include "forms_common.h"
#include "ui_about_box.h"

#include <QKeyEvent>
#include <QShowEvent>

namespace settings {

TAboutBox::TAboutBox(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::TAboutBox>())
{
    m_ui->setupUi(this);
    setupForm(this);
    m_ui->ProgramIcon->setPixmap(programIcon());
    const QFont times = familyFont({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
                                    QStringLiteral("DejaVu Serif"), QStringLiteral("serif")},
                                   16);
    m_ui->ProductName->setFont(times);
    m_ui->Version->setFont(times);
    m_ui->Copyright->setFont(times);
    m_ui->Label1->setFont(familyFont({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                                      QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")},
                                     16));
    connect(m_ui->Button1, &QPushButton::clicked, this, [this] { done(1); });
}

TAboutBox::~TAboutBox() = default;

void TAboutBox::reject()
{
    done(2);
}

void TAboutBox::showEvent(QShowEvent *event)
{
    // Centred at every showing, not only at creation.
    if (!event->spontaneous())
        centreOnScreen(this);
    QDialog::showEvent(event);
}

void TAboutBox::keyPressEvent(QKeyEvent *event)
{
    // No cancel button: Esc does not close the box.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace settings
