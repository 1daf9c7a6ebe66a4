#include "settings_dialog.h"

#include "about_box.h"
#include "centring.h"
#include "cp932.h"
#include "display_text.h"
#include "file_chooser.h"
#include "one_line_edit.h"
#include "port_name.h"
#include "program_shell.h"
#include "settings_load.h"
#include "settings_schema.h"
#include "system_services.h"
#include "ui_settings_dialog.h"
#include "value_mark.h"

#include <QCloseEvent>
#include <QHelpEvent>
#include <QToolTip>
#include <QLineEdit>
#include <QPointer>
#include <QLabel>
#include <QMessageBox>
#include <QValidator>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <tuple>

namespace settings {

namespace {

// The texts of the dialog's own: translated where they are shown.
const char *const DialogCaption = QT_TRANSLATE_NOOP("settings::TForm1", "設定 - Tovanel");
const char *const PortErrorText = QT_TRANSLATE_NOOP("settings::TForm1", "[ｴﾗｰ]");
const QString PortFreeText = QStringLiteral("[---]");
const char *const UnstorableFileMessage =
    QT_TRANSLATE_NOOP("settings::TForm1", "起動するプログラム名に、Tovanel.Ini に保存できない文字があります。");

QString translated(const char *text)
{
    return QCoreApplication::translate("settings::TForm1", text);
}

constexpr qsizetype MaxTextBytes = 255;

// True when `text` can be written as CP932. U+FFFD stands for bytes of the
// file that were not CP932; they are written back as they were read, as long
// as the text is left unchanged.
bool storableAsCp932(const QString &text, bool allowReplacement)
{
    if (!allowReplacement)
        return tovanel::cp932::encode(text).has_value();
    QString withoutReplacement = text;
    withoutReplacement.remove(QChar::ReplacementCharacter);
    return tovanel::cp932::encode(withoutReplacement).has_value();
}

// Keeps Edit1 on one line, and refuses a keystroke or a paste that brings in
// a character CP932 cannot hold.
class Cp932Validator final : public OneLineValidator {
public:
    using OneLineValidator::OneLineValidator;

protected:
    State validateLine(const QString &line) const override
    {
        return storableAsCp932(line, true) ? Acceptable : Invalid;
    }
};

QString clockText(qint16 hour, qint16 minute)
{
    return QStringLiteral("%1:%2").arg(hour).arg(minute, 2, 10, QLatin1Char('0'));
}

QString windowText(const tovanel::Settings &s)
{
    return TForm1::tr("%1～%2").arg(clockText(s.StartHour, s.StartMinute), clockText(s.EndHour, s.EndMinute));
}

// What the save then changes in the watcher's night, as the check tool says
// it; `held` is the file's value as the mark shows it.
QString effectText(const tovanel::EditorRewrite &rewrite, const QString &held)
{
    using Kind = tovanel::RewriteEffect::Kind;
    const tovanel::RewriteEffect &effect = rewrite.effect;
    const tovanel::Settings &now = effect.before;
    const tovanel::Settings &then = effect.after;
    switch (effect.kind) {
    case Kind::None: return TForm1::tr("監視プログラムの動きは変わりません。");
    case Kind::WatchFrom:
        return now.IdleMinutes <= 0
            ? TForm1::tr("今は起動直後から監視します。保存後は起動から %1 秒後から監視します。").arg(then.IdleMinutes)
            : TForm1::tr("今は起動から %1 秒後から監視します。保存後は %2 秒後からです。")
                  .arg(now.IdleMinutes)
                  .arg(then.IdleMinutes);
    case Kind::PowerOffAfter:
        return now.QuitTime < 0
            ? TForm1::tr("今は電源を切りません。保存後は空きが %1 秒続くと電源を切ります。").arg(then.QuitTime)
            : TForm1::tr("今は空きが %1 秒続くと電源を切ります。保存後は %2 秒です。")
                  .arg(now.QuitTime)
                  .arg(then.QuitTime);
    case Kind::Window:
        return TForm1::tr("今の時間帯は %1 です。保存後は %2 になります。").arg(windowText(now), windowText(then));
    case Kind::Port:
        return TForm1::tr("今は %1 を監視します。保存後は %2 を監視します。")
            .arg(tovanel::displayText(now.ComPort), tovanel::displayText(then.ComPort));
    case Kind::Other:
        return TForm1::tr("今は %1 で動きます。保存後は %2 で動きます。")
            .arg(held, QString::fromLatin1(rewrite.written));
    }
    return {};
}

// What a mark says: the key as the file holds it, why the dialog shows it
// otherwise, and what a save writes.
QString rewriteText(const tovanel::EditorRewrite &rewrite)
{
    using Reason = tovanel::EditorRewrite::Reason;
    constexpr qsizetype MaxShown = 40;
    QString held = tovanel::cp932::decode(rewrite.fileText);
    for (QChar &c : held) {
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    }
    if (held.size() > MaxShown)
        held = held.left(MaxShown) + u'…';
    QString why;
    switch (rewrite.reason) {
    case Reason::NotANumber: why = TForm1::tr("数値ではありません"); break;
    case Reason::OutOfRange:
        why = TForm1::tr("この欄の範囲 %1～%2 の外です").arg(rewrite.key->minimum).arg(rewrite.key->maximum);
        break;
    case Reason::OtherPort: why = TForm1::tr("Com1～Com4 のどれでもありません"); break;
    }
    const QString name = QString::fromLatin1(rewrite.key->name);
    const QString text = TForm1::tr("Tovanel.Ini の値: %1=%2（%3）\n保存すると %1=%4 を書き込みます。")
                             .arg(name, held, why, QString::fromLatin1(rewrite.written));
    const QString effect = effectText(rewrite, held);
    return effect.isEmpty() ? text : text + u'\n' + effect;
}

// The tooltip of a control whose value the run does not use: the reason
// first, then what the control's own tooltip says (a device path, a mark),
// which stays the control's and comes back alone once the filter goes.
class UnusedTip final : public QObject {
public:
    UnusedTip(QObject *parent, QString reason) : QObject(parent), m_reason(std::move(reason)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *control = qobject_cast<QWidget *>(watched);
        if (event->type() != QEvent::ToolTip || !control)
            return false;
        const QString own = control->toolTip();
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(),
                           own.isEmpty() ? m_reason : m_reason + u'\n' + own, control);
        return true;
    }

private:
    QString m_reason;
};

} // namespace

TForm1::TForm1(tovanel::SystemServices &services, Forms &forms)
    : m_ui(std::make_unique<Ui::TForm1>())
    , m_services(services)
    , m_forms(forms)
{
    // In the form font from the start: set once the controls exist, it goes
    // through each of them again (the About box's memo lays out its text anew).
    setFont(tovanel::ui::formFont());
    m_ui->setupUi(this);
    tovanel::ui::setupForm(this);
    setWindowIcon(QIcon(tovanel::ui::programIcon()));
    m_ui->Label20->setVisible(false);
    m_portUnusedTip = new UnusedTip(this, tr("ポートは監視しません（ジョブの監視で切っています）。"));
    m_ui->Edit1->setValidator(new Cp932Validator(m_ui->Edit1));
    // The port group is one tab stop, at the selected item, as a radio group
    // is; the arrow keys move between the items.
    for (int i = 0; i < tovanel::EditorPortCount; ++i) {
        QRadioButton *item = portItem(i);
        connect(item, &QRadioButton::toggled, this, [item](bool checked) {
            item->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
        });
        // A click, Space or an arrow key: the user's own pick, never a fill.
        connect(item, &QRadioButton::clicked, this, &TForm1::portItemPicked);
        item->setFocusPolicy(Qt::ClickFocus);
    }
    m_ui->RadioGroup1Item0->setChecked(true);

    // The spin fields: range and increment, and the form's own initial
    // value, which is each field's minimum.
    for (const tovanel::SettingsKey &key : tovanel::SettingsKeys) {
        if (key.kind == tovanel::KeyKind::Number && key.inEditor()) {
            SpinEdit *field = control<SpinEdit>(key);
            field->setup(key.minimum, key.maximum, key.increment);
            field->setValue(key.minimum);
        }
    }

    auto handle = [this](QPushButton *button, void (TForm1::*handler)(QObject *)) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] {
                    tovanel::ui::runHandler(this, [this, handler] { (this->*handler)(this); },
                                            [this](const QString &line) { m_services.Log(line); });
                });
    };
    handle(m_ui->Button1, &TForm1::Button1Click);
    handle(m_ui->Button2, &TForm1::Button2Click);
    handle(m_ui->Button3, &TForm1::Button3Click);
    handle(m_ui->Button4, &TForm1::Button4Click);
    handle(m_ui->Button5, &TForm1::Button5Click);

    FormCreate(this);
}

TForm1::~TForm1() = default;

void TForm1::FormCreate(QObject *)
{
    tovanel::ui::centreOnScreen(this);
}

void TForm1::Button1Click(QObject *)
{
    if (m_forms.Form2->exec() == 1)
        m_ui->Edit1->setText(m_forms.Form2->fileName());
}

void TForm1::Button2Click(QObject *)
{
    m_ui->Label20->setText(QStringLiteral("OK"));
    close();
}

void TForm1::Button3Click(QObject *)
{
    m_ui->Label20->setText(QStringLiteral("Cancel"));
    close();
}

void TForm1::Button4Click(QObject *)
{
    m_forms.AboutBox->exec();
}

void TForm1::Button5Click(QObject *)
{
    // A kept device path is the port the save writes, so it is the one checked.
    const int item = portItemIndex();
    QByteArray port = m_devicePath;
    if (port.isEmpty()) {
        port = tovanel::comPortName(item + 1);
        m_ui->Label13->setText(QStringLiteral("[%1]").arg(QLatin1StringView(port)));
    } else {
        showDevicePath();
    }
    // The port shows before the probe holds the thread.
    m_ui->Label13->repaint();
    const tovanel::PortProbe probe = m_services.ProbeCommPort(port);
    if (probe.isFree()) {
        m_ui->Label14->setText(PortFreeText);
        setWindowTitle(translated(DialogCaption));
    } else {
        m_ui->Label14->setText(translated(PortErrorText));
        setWindowTitle(translated(PortErrorText));
    }
}

QRadioButton *TForm1::portItem(int index) const
{
    const std::array items{m_ui->RadioGroup1Item0, m_ui->RadioGroup1Item1, m_ui->RadioGroup1Item2,
                           m_ui->RadioGroup1Item3};
    static_assert(std::tuple_size_v<decltype(items)> == tovanel::EditorPortCount, "one item for each port offered");
    return items[index];
}

// The device path in Label13's place, its end first where it does not fit
// (the device's own name), and whole in the tooltips of the label and the
// port group.
void TForm1::showDevicePath()
{
    const QString path = tovanel::cp932::decode(m_devicePath);
    QLabel *label = m_ui->Label13;
    label->setText(label->fontMetrics().elidedText(path, Qt::ElideLeft, label->width()));
    const QString tip = tr("監視するポート: %1（装置のパス）\n"
                           "Com1～Com4 を選ぶとその名前で、選ばなければこのパスのまま保存します。")
                            .arg(path);
    label->setToolTip(tip);
    m_ui->RadioGroup1->setToolTip(tip);
}

void TForm1::ShowPortWatched(bool watched)
{
    QWidget *group = m_ui->RadioGroup1;
    if (group->isEnabled() == watched)
        return;
    for (QWidget *control : {group, static_cast<QWidget *>(m_ui->Label13)}) {
        control->setEnabled(watched);
        if (watched)
            control->removeEventFilter(m_portUnusedTip);
        else
            control->installEventFilter(m_portUnusedTip);
    }
}

void TForm1::portItemPicked()
{
    if (m_devicePath.isEmpty())
        return;
    m_devicePath.clear();
    m_ui->RadioGroup1->setToolTip(QString());
    m_ui->Label13->setToolTip(QString());
    // Unless a check has shown it since, the label goes back to empty.
    if (m_ui->Label14->text().isEmpty())
        m_ui->Label13->clear();
}

int TForm1::portItemIndex() const
{
    for (int i = 0; i < tovanel::EditorPortCount; ++i) {
        if (portItem(i)->isChecked())
            return i;
    }
    return 0;
}

void TForm1::Fill(const tovanel::Settings &settings)
{
    for (const tovanel::SettingsKey &key : tovanel::SettingsKeys) {
        if (!key.inEditor())
            continue;
        switch (key.kind) {
        case tovanel::KeyKind::Number:
            control<SpinEdit>(key)->setValue(tovanel::editorNumber(key, settings.*key.number));
            break;
        case tovanel::KeyKind::Flag:
            control<QCheckBox>(key)->setChecked(settings.*key.flag);
            break;
        case tovanel::KeyKind::Text:
            if (key.text == &tovanel::Settings::ComPort)
                fillPort(settings.ComPort);
            else
                fillFile(settings.*key.text);
            break;
        }
    }
}

void TForm1::fillFile(const QByteArray &file)
{
    m_loadedFile = file;
    m_loadedFileText = tovanel::cp932::decode(file);
    m_ui->Edit1->setText(m_loadedFileText);
}

void TForm1::fillPort(const QByteArray &comPort)
{
    // COM2 to COM4 select their item; COM1, a device path and anything else
    // the first.
    const QByteArray port = tovanel::editorPortName(comPort);
    const int item = std::max(tovanel::editorPortNumber(port), 1) - 1;
    portItem(item)->setChecked(true);
    m_devicePath = port.startsWith('/') ? port : QByteArray();
    if (!m_devicePath.isEmpty())
        showDevicePath();
}

QWidget *TForm1::controlOf(const tovanel::SettingsKey &key) const
{
    return key.inEditor() ? findChild<QWidget *>(QLatin1StringView(key.editorControl)) : nullptr;
}

template <typename Control>
Control *TForm1::control(const tovanel::SettingsKey &key) const
{
    auto *found = qobject_cast<Control *>(controlOf(key));
    if (!found)
        throw std::logic_error(std::string("no control of its kind for the key ") + key.name);
    return found;
}

void TForm1::MarkRewrites(const QList<tovanel::EditorRewrite> &rewrites)
{
    for (const tovanel::EditorRewrite &rewrite : rewrites) {
        QWidget *control = controlOf(*rewrite.key);
        if (!control || ValueMark::of(control))
            continue;
        auto *mark = new ValueMark(control, rewriteText(rewrite));
        // The mark tells what the file holds; once the user has changed the
        // control, a save writes the user's own choice.
        auto removeMark = [mark = QPointer<ValueMark>(mark)] {
            if (mark)
                mark->remove();
        };
        if (auto *spin = qobject_cast<SpinEdit *>(control)) {
            connect(spin, &QSpinBox::valueChanged, mark, removeMark);
            connect(spin->findChild<QLineEdit *>(), &QLineEdit::textEdited, mark, removeMark);
        } else if (auto *box = qobject_cast<QCheckBox *>(control)) {
            connect(box, &QCheckBox::toggled, mark, removeMark);
        } else if (control == m_ui->RadioGroup1) {
            for (int i = 0; i < tovanel::EditorPortCount; ++i)
                connect(portItem(i), &QRadioButton::clicked, mark, removeMark);
        }
    }
}

std::optional<tovanel::Settings> TForm1::ReadBack(const tovanel::Settings &loaded) const
{
    tovanel::Settings out = loaded;
    for (const tovanel::SettingsKey &key : tovanel::SettingsKeys) {
        if (!key.inEditor())
            continue;
        switch (key.kind) {
        case tovanel::KeyKind::Number:
            out.*key.number = qint16(control<SpinEdit>(key)->value());
            break;
        case tovanel::KeyKind::Flag:
            out.*key.flag = control<QCheckBox>(key)->isChecked();
            break;
        case tovanel::KeyKind::Text:
            if (key.text == &tovanel::Settings::ComPort) {
                out.ComPort = m_devicePath.isEmpty() ? tovanel::comPortName(portItemIndex() + 1) : m_devicePath;
            } else {
                const std::optional<QByteArray> file = readBackFile();
                if (!file)
                    return std::nullopt;
                out.*key.text = *file;
            }
            break;
        }
    }
    return out;
}

std::optional<QByteArray> TForm1::readBackFile() const
{
    const QString text = m_ui->Edit1->text();
    // Unchanged: the bytes as read, even where they are not valid CP932.
    if (text == m_loadedFileText)
        return tovanel::cp932::boundedPrefix(m_loadedFile, MaxTextBytes);
    const std::optional<QByteArray> bytes = tovanel::cp932::encode(text);
    if (!bytes)
        return std::nullopt;
    return tovanel::cp932::boundedPrefix(*bytes, MaxTextBytes);
}

bool TForm1::saveRequested() const
{
    return m_ui->Label20->text() == u"OK";
}

bool TForm1::fileTextStorable() const
{
    const QString text = m_ui->Edit1->text();
    return text == m_loadedFileText || storableAsCp932(text, false);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // A close that will save must not lose the user's edits to a text the
    // file cannot hold: refuse it and keep the dialog open.
    if (saveRequested() && !fileTextStorable()) {
        event->ignore();
        QMessageBox::critical(this, tovanel::ui::ApplicationTitle, translated(UnstorableFileMessage));
        return;
    }
    event->accept();
    emit closed();
}

Forms::Forms(tovanel::SystemServices &services, QByteArray mounts)
{
    Form1 = std::make_unique<TForm1>(services, *this);
    Form2 = std::make_unique<TForm2>(nullptr, std::move(mounts));
    AboutBox = std::make_unique<TAboutBox>();
}

Forms::~Forms() = default;

int SaveIfRequested(const TForm1 &dialog, const tovanel::Settings &loaded,
                    const tovanel::SettingsFile &file, const ErrorReport &report,
                    const tovanel::SettingsWrites &more)
{
    if (!dialog.saveRequested())
        return 0;
    const std::optional<tovanel::Settings> settings = dialog.ReadBack(loaded);
    if (!settings) {
        report(tovanel::ui::applicationErrorTitle(), translated(UnstorableFileMessage));
        return 1;
    }
    try {
        tovanel::SettingsWrites writes;
        tovanel::SaveSettings(*settings, writes);
        writes.append(more);
        file.Write(writes);
    } catch (const tovanel::SettingsWriteError &error) {
        report(tovanel::ui::applicationErrorTitle(), error.message());
        return 1;
    }
    return 0;
}

} // namespace settings
