#pragma once

#include <QCoreApplication>
#include <QTranslator>

namespace testsupport {

/// The English catalogue installed while this lives: the one built into the
/// programs, or for a test that does not link their windows the one the
/// build compiled.
class EnglishTexts {
public:
    EnglishTexts()
    {
        for (const QString &path : {QStringLiteral(":/i18n/tovanel_en.qm"),
                                    qEnvironmentVariable("TOVANEL_BINARY_DIR") + QStringLiteral("/ui/tovanel_en.qm")}) {
            if (m_translator.load(path)) {
                m_installed = QCoreApplication::installTranslator(&m_translator);
                break;
            }
        }
    }
    ~EnglishTexts()
    {
        if (m_installed)
            QCoreApplication::removeTranslator(&m_translator);
    }
    EnglishTexts(const EnglishTexts &) = delete;
    EnglishTexts &operator=(const EnglishTexts &) = delete;
    bool installed() const { return m_installed; }

private:
    QTranslator m_translator;
    bool m_installed = false;
};

} // namespace testsupport
