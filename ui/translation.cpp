/*
 * Picks the language of the texts from the environment and loads its Qt catalogue. The choice
 * works through two callbacks, one reading a variable and one asking whether a catalogue exists,
 * so it touches neither the process nor the disk itself. At start-up they are tied to qgetenv and
 * to the same path search that then supplies the file to load.
 */
#include "translation.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTranslator>

#ifndef TOVANEL_TRANSLATIONS_DIR
#define TOVANEL_TRANSLATIONS_DIR "/usr/share/tovanel/translations"
#endif

namespace tovanel::ui {

namespace {

constexpr char CatalogueName[] = "tovanel";
const QString BuiltInDir = QStringLiteral(":/i18n");

// "de_DE.UTF-8@euro" → "de_DE"
QString localeName(const QByteArray &value)
{
    // Each stop is cut in turn, so a modifier without a codeset goes too: "ca_ES@valencia" gives
    // "ca_ES".
    QString name = QString::fromLatin1(value);
    for (QChar stop : {QLatin1Char('.'), QLatin1Char('@')}) {
        const qsizetype at = name.indexOf(stop);
        if (at >= 0)
            name.truncate(at);
    }
    return name;
}

bool isSourceLanguage(const QString &name)
{
    return name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX")
        || name == QLatin1String("ja") || name.startsWith(QLatin1String("ja_"));
}

} // namespace

QString chooseLanguage(const std::function<QByteArray(const char *)> &variable,
                       const std::function<bool(const QString &)> &hasCatalogue)
{
    // The first non-empty variable decides alone: LC_ALL=C with LANG=de_DE.UTF-8 gives C, hence no
    // translation.
    QByteArray locale;
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = variable(name);
        if (!locale.isEmpty())
            break;
    }
    const QString messages = localeName(locale);
    // gettext too ignores LANGUAGE under the C locale.
    if (messages.isEmpty() || messages == QLatin1String("C") || messages == QLatin1String("POSIX"))
        return {};

    QStringList wanted;
    for (const QByteArray &entry : variable("LANGUAGE").split(':')) {
        if (!entry.isEmpty())
            wanted << localeName(entry);
    }
    if (wanted.isEmpty())
        wanted << messages;
    // With LANGUAGE "fr_CA:ja:de" and only a German catalogue, "fr_CA" and "fr" miss, then "ja"
    // ends the search with the Japanese texts; "de" is never reached.
    for (const QString &language : std::as_const(wanted)) {
        if (isSourceLanguage(language))
            return {};
        // "pt_BR", then "pt".
        if (hasCatalogue(language))
            return language;
        const QString base = language.section(QLatin1Char('_'), 0, 0);
        if (base != language && hasCatalogue(base))
            return base;
    }
    // Returned without asking `hasCatalogue`; if English is missing as well, the source texts
    // stay.
    return QStringLiteral("en");
}

QString cataloguePath(const QString &language)
{
    const QString file = QStringLiteral("%1_%2.qm").arg(QLatin1String(CatalogueName), language);
    for (const QString &dir : {QStringLiteral(TOVANEL_TRANSLATIONS_DIR), BuiltInDir}) {
        const QString path = dir + QLatin1Char('/') + file;
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

void installTranslations(QCoreApplication &app)
{
    const QString language = chooseLanguage([](const char *name) { return qgetenv(name); },
                                            [](const QString &name) { return !cataloguePath(name).isEmpty(); });
    if (language.isEmpty())
        return;
    auto *translator = new QTranslator(&app);
    if (translator->load(cataloguePath(language)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

// The catalogue carries the answer as the translation of "ja_JP"; with no translator installed the
// source text itself comes back.
QString windowLocaleName()
{
    //: The locale of the calendar and the dates in the windows, as a locale name ("en_US").
    return QCoreApplication::translate("tovanel::ui", "ja_JP");
}

} // namespace tovanel::ui
