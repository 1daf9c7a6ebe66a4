#pragma once

#include <QString>

#include <functional>

class QCoreApplication;

namespace tovanel::ui {

/// The language of the programs' texts, chosen from the environment as
/// gettext chooses a message catalogue: LC_ALL, LC_MESSAGES, LANG in that
/// order name the locale, and LANGUAGE (a colon-separated list, looked at
/// only when that locale is not C) the languages in the user's order.
///
/// The texts are written in Japanese: under a Japanese locale and under C or
/// POSIX no translation is used, and the result is empty. Otherwise the
/// first listed language whose catalogue `hasCatalogue` finds is taken, and
/// English when none is found ("en"): a user of a language without a
/// catalogue reads English rather than Japanese.
QString chooseLanguage(const std::function<QByteArray(const char *)> &variable,
                       const std::function<bool(const QString &)> &hasCatalogue);

/// Where the compiled catalogue of `language` is: the installed one first,
/// so that a catalogue added to the system needs no rebuild, then the one
/// built into the program. Empty when neither is there.
QString cataloguePath(const QString &language);

/// Installs the translator of the language chosen from the process's
/// environment on `app`; nothing for the Japanese texts. Call it before
/// any window is created.
void installTranslations(QCoreApplication &app);

/// The locale of the calendars and dates of the windows: Japan's with the
/// Japanese texts, the translation's own otherwise.
QString windowLocaleName();

} // namespace tovanel::ui
