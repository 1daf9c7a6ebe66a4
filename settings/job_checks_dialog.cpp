#include "job_checks_dialog.h"

#include "cp932.h"
#include "program_shell.h"
#include "settings_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace settings {

namespace {

// Where no designed control is: right of CheckBox8, above the three buttons.
const QRect ButtonGeometry(272, 346, 225, 25);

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

    m_port = new QCheckBox(tr("ポートの回線が使用中の間は待つ"), this);
    m_port->setObjectName(QStringLiteral("WatchPort"));
    m_port->setChecked(settings.Port);
    m_program = new QCheckBox(tr("起動したプログラムが終わるまで待つ"), this);
    m_program->setObjectName(QStringLiteral("WatchProgram"));
    m_program->setChecked(settings.Program);
    m_process = new QLineEdit(fromFile(settings.Process), this);
    m_process->setObjectName(QStringLiteral("WatchProcess"));
    m_network = new QLineEdit(fromFile(settings.Network), this);
    m_network->setObjectName(QStringLiteral("WatchNetwork"));
    m_bytes = new QSpinBox(this);
    m_bytes->setObjectName(QStringLiteral("WatchNetworkBytes"));
    m_bytes->setRange(0, 2147483647);
    m_bytes->setValue(settings.NetworkBytes);
    m_hold = new QSpinBox(this);
    m_hold->setObjectName(QStringLiteral("WatchNetworkHold"));
    m_hold->setRange(0, 86400);
    m_hold->setValue(settings.NetworkHold);

    auto *form = new QFormLayout;
    form->addRow(m_port);
    form->addRow(m_program);
    form->addRow(tr("プロセス名："), m_process);
    form->addRow(new QLabel(tr("※カンマで区切って複数指定できます"), this));
    form->addRow(tr("ネットワーク："), m_network);
    form->addRow(tr("通信量(バイト/秒)："), m_bytes);
    form->addRow(tr("静かな時間(秒)："), m_hold);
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

void JobChecksDialog::accept()
{
    // A text goes into the file in CP932; one it cannot hold is refused here
    // rather than written as a substitute.
    const std::optional<QByteArray> process = tovanel::cp932::encode(m_process->text());
    const std::optional<QByteArray> network = tovanel::cp932::encode(m_network->text());
    if (!process || !network) {
        QMessageBox::warning(this, windowTitle(), tr("保存できない文字が含まれています。"));
        return;
    }
    tovanel::JobCheckSettings s = m_settings;
    s.Port = m_port->isChecked();
    s.Program = m_program->isChecked();
    // A text left as it was keeps its bytes as read.
    if (m_process->text() != fromFile(m_settings.Process))
        s.Process = *process;
    if (m_network->text() != fromFile(m_settings.Network))
        s.Network = *network;
    s.NetworkBytes = m_bytes->value();
    s.NetworkHold = m_hold->value();
    m_settings = s;
    QDialog::accept();
}

JobChecksButton::JobChecksButton(QWidget *dialog, const tovanel::JobCheckSettings &loaded)
    : QObject(dialog), m_loaded(loaded), m_current(loaded)
{
    m_button = new QPushButton(dialog);
    m_button->setObjectName(QStringLiteral("WatchButton"));
    m_button->setGeometry(ButtonGeometry);
    m_button->setAutoDefault(false);
    setCurrent(loaded);
    connect(m_button, &QPushButton::clicked, this, &JobChecksButton::open);
}

void JobChecksButton::setCurrent(const tovanel::JobCheckSettings &settings)
{
    m_current = settings;
    const QString text = summary(settings);
    m_button->setText(m_button->fontMetrics().elidedText(text, Qt::ElideRight, m_button->width() - 12));
    m_button->setToolTip(text);
    if (auto *form = qobject_cast<TForm1 *>(m_button->window()))
        form->ShowPortWatched(settings.watchesPort());
}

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
    JobChecksDialog dialog(m_current, m_button->window());
    if (dialog.exec() == QDialog::Accepted)
        setCurrent(dialog.settings());
}

tovanel::SettingsWrites JobChecksButton::changes() const
{
    tovanel::SettingsWrites writes;
    tovanel::SaveJobCheckSettings(m_loaded, m_current, writes);
    return writes;
}

} // namespace settings
