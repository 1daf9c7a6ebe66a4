// The choice of the texts' language from the environment, and the catalogue
// built into the programs.

#include "translation.h"

#include <QHash>
#include <QTest>
#include <QTranslator>

class TestTranslation : public QObject {
    Q_OBJECT

private slots:
    void chooseLanguage_data();
    void chooseLanguage();
    void englishCatalogueIsBuiltIn();
};

void TestTranslation::chooseLanguage_data()
{
    QTest::addColumn<QString>("environment"); // NAME=value, separated by blanks
    QTest::addColumn<QString>("language");    // empty: the Japanese texts

    QTest::newRow("nothing set") << "" << "";
    QTest::newRow("C") << "LANG=C" << "";
    QTest::newRow("C.UTF-8") << "LANG=C.UTF-8" << "";
    // LC_ALL outranks LANG: de_DE alone would give "en".
    QTest::newRow("POSIX") << "LC_ALL=POSIX LANG=de_DE.UTF-8" << "";
    QTest::newRow("Japanese") << "LANG=ja_JP.UTF-8" << "";
    QTest::newRow("Japanese, EUC") << "LANG=ja_JP.eucJP" << "";
    QTest::newRow("English") << "LANG=en_US.UTF-8" << "en";
    QTest::newRow("British English") << "LANG=en_GB.UTF-8" << "en";
    // A language without a catalogue gets English, not the Japanese texts.
    QTest::newRow("German, no catalogue") << "LANG=de_DE.UTF-8" << "en";
    QTest::newRow("French with a modifier") << "LANG=fr_FR.UTF-8@euro" << "en";
    QTest::newRow("LC_ALL wins") << "LC_ALL=ja_JP.UTF-8 LANG=de_DE.UTF-8" << "";
    QTest::newRow("LC_MESSAGES before LANG") << "LC_MESSAGES=de_DE.UTF-8 LANG=ja_JP.UTF-8" << "en";
    // de has no catalogue and is passed over; ja needs none and comes before en, so the search
    // ends there.
    QTest::newRow("LANGUAGE in order") << "LANG=de_DE.UTF-8 LANGUAGE=de:ja:en" << "";
    // LANGUAGE outranks LANG: xx is passed over and en taken, though LANG asks for Japanese.
    QTest::newRow("LANGUAGE with a catalogue") << "LANG=ja_JP.UTF-8 LANGUAGE=xx:en" << "en";
    QTest::newRow("LANGUAGE ignored under C") << "LANG=C LANGUAGE=en" << "";
    // The test's catalogues hold pt but not pt_BR, so the region is dropped.
    QTest::newRow("a catalogue of the base language") << "LANG=pt_BR.UTF-8" << "pt";
    // Only the full name zz_ZZ has a catalogue here; cutting it to zz at once would miss it.
    QTest::newRow("a catalogue of the region") << "LANG=zz_ZZ.UTF-8" << "zz_ZZ";
}

void TestTranslation::chooseLanguage()
{
    QFETCH(QString, environment);
    QFETCH(QString, language);
    QHash<QByteArray, QByteArray> variables;
    for (const QString &entry : environment.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        variables.insert(entry.section(QLatin1Char('='), 0, 0).toLatin1(), entry.section(QLatin1Char('='), 1).toLatin1());
    const QStringList catalogues{QStringLiteral("en"), QStringLiteral("pt"), QStringLiteral("zz_ZZ")};
    // Both lookups are passed in, so neither the variables of the test run nor the built-in
    // catalogues affect the result. A variable missing from the hash reads as an empty value.
    QCOMPARE(tovanel::ui::chooseLanguage([&](const char *name) { return variables.value(name); },
                                         [&](const QString &name) { return catalogues.contains(name); }),
             language);
}

void TestTranslation::englishCatalogueIsBuiltIn()
{
    QVERIFY(!tovanel::ui::cataloguePath(QStringLiteral("en")).isEmpty());
    QVERIFY(tovanel::ui::cataloguePath(QStringLiteral("xx")).isEmpty());
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/i18n/tovanel_en.qm")));
    QCOMPARE(english.translate("tovanel::ui", "アプリケーション エラー"), QStringLiteral("Application Error"));
    // The translator above is loaded but not installed on the application, so the Japanese locale
    // is still expected.
    QCOMPARE(tovanel::ui::windowLocaleName(), QStringLiteral("ja_JP"));
}

QTEST_MAIN(TestTranslation)
#include "tst_translation.moc"
