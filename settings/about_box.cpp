#include "about_box.h"

#include "ui_about_box.h"

#include "centring.h"
#include "program_shell.h"

#include <QKeyEvent>
#include <QShowEvent>
#include <QTextBlockFormat>
#include <QTextCursor>

namespace settings {

namespace {

using tovanel::ui::familyFont;

// The labels were laid out for their texts in the designed fonts; where the
// font at hand is wider, a label grows about its centre instead of cutting
// its text, as an auto-sized label would.
void growToText(QLabel *label)
{
    const int width = label->sizeHint().width();
    if (width <= label->width())
        return;
    const QRect place = label->geometry();
    label->setGeometry(place.center().x() - width / 2, place.y(), width, place.height());
}

} // namespace

TAboutBox::TAboutBox(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::TAboutBox>())
{
    // In the form font from the start: set once the controls exist, it goes
    // through each of them again (the About box's memo lays out its text anew).
    setFont(tovanel::ui::formFont());
    m_ui->setupUi(this);
    tovanel::ui::setupForm(this);
    m_ui->ProgramIcon->setPixmap(tovanel::ui::programIcon());
    connect(m_ui->Button1, &QPushButton::clicked, this, [this] { done(1); });
    // Placed before its window exists, so that the window manager takes the
    // place as the frame's; the first showing then only corrects it for the frame.
    tovanel::ui::centreOnScreen(this);
}

TAboutBox::~TAboutBox() = default;

void TAboutBox::reject()
{
    done(2);
}

void TAboutBox::finishLayout()
{
    const QFont times = familyFont({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
                                    QStringLiteral("DejaVu Serif"), QStringLiteral("serif")},
                                   16);
    m_ui->ProductName->setFont(times);
    m_ui->Version->setFont(times);
    m_ui->Copyright->setFont(times);
    m_ui->Label1->setFont(familyFont({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                                      QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")},
                                     16));
    for (QLabel *label : {m_ui->ProductName, m_ui->Version, m_ui->Copyright, m_ui->Label1})
        growToText(label);
    // The four lines of the note at the designed line pitch, so that they
    // fit the memo without a scroll bar.
    m_ui->Memo1->document()->setDocumentMargin(2);
    QTextCursor all(m_ui->Memo1->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat pitch;
    pitch.setLineHeight(17, QTextBlockFormat::FixedHeight);
    all.mergeBlockFormat(pitch);
}

void TAboutBox::showEvent(QShowEvent *event)
{
    // The fonts and the text layout wait for the first showing, out of the
    // program's start-up.
    if (!event->spontaneous() && !m_laidOut) {
        m_laidOut = true;
        finishLayout();
    }
    // Centred at every showing, not only at creation.
    if (!event->spontaneous())
        tovanel::ui::centreOnScreen(this);
    QDialog::showEvent(event);
}

void TAboutBox::keyPressEvent(QKeyEvent *event)
{
    if (!tovanel::ui::takeEscape(event))
        QDialog::keyPressEvent(event);
}

} // namespace settings
