/*
 * Edits the [Watch] settings through a dialog driven by the key table tovanel::JobCheckKeys. The
 * constructor makes one control per key, and accept walks the same table to bring the controls'
 * values back. JobChecksButton keeps two copies of the settings, as loaded and as last accepted:
 * opening the dialog starts from the second and an OK replaces it. The difference between the two
 * becomes the writes that the settings dialog's save makes.
 */
#include "job_checks_dialog.h"

#include "cp932.h"
#include "program_shell.h"
#include "settings_dialog.h"
#include "settings_load.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <iterator>

namespace settings {

namespace {

// Where no designed control is: right of CheckBox8, above the three buttons.
const QRect ButtonGeometry(272, 346, 225, 25);

// Used both to fill a text field and, in accept, to tell whether it was edited; the two must
// decode alike, or an untouched text would count as changed.
QString fromFile(const QByteArray &bytes)
{
    return tovanel::cp932::decode(bytes);
}

} // namespace

JobChecksDialog::JobChecksDialog(const tovanel::JobCheckSettings &settings, QWidget *parent)
    : QDialog(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("WatchDialog"));
    setWindowTitle(tr("監視する対象 - Tovanel"));
    setFont(tovanel::ui::formFont());
    setModal(true);

    // Each pass must append exactly one control, in table order, because control() finds a key's
    // widget by its position. The dialog is the parent and owns the widgets; the list just points
    // to them.
    for (const tovanel::JobCheckKey &key : tovanel::JobCheckKeys) {
        QWidget *control = nullptr;
        switch (key.kind) {
        case tovanel::KeyKind::Flag: {
            auto *box = new QCheckBox(this);
            box->setChecked(settings.*key.flag);
            control = box;
            break;
        }
        case tovanel::KeyKind::Text:
            control = new QLineEdit(fromFile(settings.*key.text), this);
            break;
        case tovanel::KeyKind::Number: {
            auto *spin = new QSpinBox(this);
            // The range comes before the value: a new QSpinBox ends at 99, so a loaded 500 set
            // first would be cut to 99.
            spin->setRange(0, key.maximum);
            spin->setValue(settings.*key.number);
            control = spin;
            break;
        }
        }
        control->setObjectName(QLatin1StringView(key.editorControl));
        m_controls << control;
    }

    using S = tovanel::JobCheckSettings;
    auto *form = new QFormLayout;
    // The controls exist by now and are placed here by field, so the order of the rows is free of
    // the table's order.
    form->addRow(checkBox(&S::Port, tr("ポートの回線が使用中の間は待つ")));
    form->addRow(checkBox(&S::Program, tr("起動したプログラムが終わるまで待つ")));
    form->addRow(tr("プロセス名："), control(&S::Process));
    form->addRow(new QLabel(tr("※カンマで区切って複数指定できます"), this));
    form->addRow(tr("ネットワーク："), control(&S::Network));
    form->addRow(tr("通信量(バイト/秒)："), control(&S::NetworkBytes));
    form->addRow(tr("静かな時間(秒)："), control(&S::NetworkHold));
    form->addRow(new QLabel(tr("※どれかが使用中の間は、電源を切りません"), this));

    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("WatchOk"));
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("WatchCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &JobChecksDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &JobChecksDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// The index is the key's distance from the start of the table, 2 for the third entry. So `key`
// must refer to the table's own element; a copy of it would give a meaningless index.
QWidget *JobChecksDialog::control(const tovanel::JobCheckKey &key) const
{
    return m_controls.at(&key - std::begin(tovanel::JobCheckKeys));
}

// The cast holds because a bool field has a key of kind Flag, for which the constructor made a
// QCheckBox.
QCheckBox *JobChecksDialog::checkBox(bool tovanel::JobCheckSettings::*field, const QString &text)
{
    auto *box = static_cast<QCheckBox *>(control(field));
    box->setText(text);
    return box;
}

void JobChecksDialog::accept()
{
    // Values are gathered in a copy, so a text refused halfway leaves m_settings as it was.
    tovanel::JobCheckSettings s = m_settings;
    for (const tovanel::JobCheckKey &key : tovanel::JobCheckKeys) {
        QWidget *shown = control(key);
        switch (key.kind) {
        case tovanel::KeyKind::Flag:
            s.*key.flag = static_cast<QCheckBox *>(shown)->isChecked();
            break;
        case tovanel::KeyKind::Number:
            s.*key.number = static_cast<QSpinBox *>(shown)->value();
            break;
        case tovanel::KeyKind::Text: {
            // A text left as it was keeps its bytes as read, even where they
            // are not CP932. Another goes into the file in CP932; one it
            // cannot hold is refused here rather than written as a substitute.
            const QString text = static_cast<QLineEdit *>(shown)->text();
            if (text == fromFile(m_settings.*key.text))
                break;
            const std::optional<QByteArray> bytes = tovanel::cp932::encode(text);
            if (!bytes) {
                QMessageBox::warning(this, windowTitle(), tr("保存できない文字が含まれています。"));
                // Returning without QDialog::accept keeps the dialog open, with what the user
                // typed still in it.
                return;
            }
            s.*key.text = *bytes;
            break;
        }
        }
    }
    m_settings = s;
    QDialog::accept();
}

// Both copies start equal, so changes() has nothing to write until a dialog is accepted with other
// values.
JobChecksButton::JobChecksButton(QWidget *dialog, const tovanel::JobCheckSettings &loaded)
    : QObject(dialog), m_loaded(loaded), m_current(loaded)
{
    m_button = new QPushButton(dialog);
    m_button->setObjectName(QStringLiteral("WatchButton"));
    m_button->setGeometry(ButtonGeometry);
    // In a dialog a push button is auto-default, and Enter could press it; this keeps Enter from
    // opening the checks.
    m_button->setAutoDefault(false);
    // Needs the button made and its geometry set, since the text is cut to the button's width.
    setCurrent(loaded);
    connect(m_button, &QPushButton::clicked, this, &JobChecksButton::open);
}

void JobChecksButton::setCurrent(const tovanel::JobCheckSettings &settings)
{
    m_current = settings;
    const QString text = summary(settings);
    // The 12 pixels are kept free of text: at a width of 225 the summary is elided to 213, and the
    // tooltip has it whole.
    m_button->setText(m_button->fontMetrics().elidedText(text, Qt::ElideRight, m_button->width() - 12));
    m_button->setToolTip(text);
    if (auto *form = qobject_cast<TForm1 *>(m_button->window()))
        form->ShowPortWatched(settings.watchesPort());
}

// The network check shows its interface, not a general word: port and eth0 give "監視: ポート, eth0".
// With no check on, the prefix stands alone.
QString JobChecksButton::summary(const tovanel::JobCheckSettings &s)
{
    QStringList on;
    if (s.watchesPort())
        on << tr("ポート");
    if (s.watchesProgram())
        on << tr("プログラム");
    if (s.watchesProcesses())
        on << tr("プロセス");
    if (s.watchesNetwork())
        on << fromFile(s.networkInterface());
    return tr("監視: ") + on.join(QStringLiteral(", "));
}

void JobChecksButton::open()
{
    // Starts from m_current, so a second opening shows what the first one accepted; Cancel leaves
    // it untouched.
    JobChecksDialog dialog(m_current, m_button->window());
    if (dialog.exec() == QDialog::Accepted)
        setCurrent(dialog.settings());
}

tovanel::SettingsWrites JobChecksButton::changes() const
{
    tovanel::SettingsWrites writes;
    // Compared with the values as loaded, not with those of the last opening, so several openings
    // still add up to one set of writes.
    tovanel::SaveJobCheckSettings(m_loaded, m_current, writes);
    return writes;
}

} // namespace settings
