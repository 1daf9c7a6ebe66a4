// The CP932 conversion: what iconv's CP932 gives where Shift_JIS would
// differ, what happens to bytes and characters that have no counterpart, and
// the cut at a character boundary.

#include "cp932.h"

#include <QTest>

using namespace tovanel;

// Qt Test runs each _data function first and then the test of the same name once per row. The
// valid rows must survive decode and encode unchanged; the invalid ones must be refused by isValid
// and still decode to something.
class TestCp932 : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void invalidBytes_data();
    void invalidBytes();
    void unencodable_data();
    void unencodable();
    void boundedPrefix_data();
    void boundedPrefix();
};

void TestCp932::roundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("ASCII") << QByteArray("COM1 --x") << QStringLiteral("COM1 --x");
    QTest::newRow("empty") << QByteArray() << QString();
    // Includes NUL, so both conversions have to go by length and not stop at a terminator.
    QByteArray ascii;
    for (int c = 0; c < 0x80; ++c)
        ascii.append(char(c));
    QTest::newRow("every byte below 0x80") << ascii << QString::fromLatin1(ascii);
    // 0x5C is a backslash and 0x8160 a wave dash of CP932, not ¥ and 〜.
    QTest::newRow("backslash") << QByteArray("C:\\x") << QStringLiteral("C:\\x");
    QTest::newRow("wave dash") << QByteArray("\x81\x60") << QStringLiteral("～");
    // The second byte of ソ (83 5C) and of 表 (95 5C) equals a backslash and must stay part of its
    // character.
    QTest::newRow("trail 0x5C") << QByteArray("\x83\x5c\x83\x74\x83\x67\x95\x5c") << QStringLiteral("ソフト表");
    // Four bytes give four characters: the voiced mark 0xDE is not merged with the kana before it.
    QTest::newRow("half-width kana") << QByteArray("\xc3\xde\xb0\xc0") << QStringLiteral("ﾃﾞｰﾀ");
    QTest::newRow("ideographic space") << QByteArray("\x81\x40") << QStringLiteral("　");
    QTest::newRow("NEC special") << QByteArray("\x87\x40\x87\x82") << QStringLiteral("①№");
    QTest::newRow("text") << QByteArray("\x8e\x9e\x8a\xd4") << QStringLiteral("時間");
}

void TestCp932::roundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(cp932::decode(bytes), text);
    QVERIFY(cp932::isValid(bytes));
    const std::optional<QByteArray> encoded = cp932::encode(text);
    // The optional is checked before it is dereferenced below.
    QVERIFY(encoded);
    QCOMPARE(*encoded, bytes);
}

// An empty text means that the row does not fix the exact decoding, just that a replacement
// character appears in it.
void TestCp932::invalidBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    const QChar bad = QChar::ReplacementCharacter;
    // The literal is split because "\x80b" would be read as one longer hex escape.
    QTest::newRow("0x80") << QByteArray("a\x80" "b") << QStringLiteral("a") + bad + "b";
    // Each bad byte gives its own replacement character; the two are not merged.
    QTest::newRow("0xFF 0xFF") << QByteArray("\xff\xff") << QString(2, bad);
    QTest::newRow("lead byte at end") << QByteArray("ab\x82") << QStringLiteral("ab") + bad;
    // 'a' would be a trail byte; a blank is not.
    QTest::newRow("lead byte before a blank") << QByteArray("\x82 a") << QString(bad) + " a";
    // E3 81 happens to form a valid pair, which leaves 82 as a lead byte with nothing after it.
    QTest::newRow("UTF-8 text") << QByteArray("\xe3\x81\x82") << QString();
}

void TestCp932::invalidBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QVERIFY(!cp932::isValid(bytes));
    const QString decoded = cp932::decode(bytes);
    QVERIFY(decoded.contains(QChar::ReplacementCharacter));
    if (!text.isEmpty())
        QCOMPARE(decoded, text);
}

void TestCp932::unencodable_data()
{
    QTest::addColumn<QString>("text");
    // One character without a counterpart refuses the whole text, even though the a before it
    // could be encoded.
    QTest::newRow("emoji") << QStringLiteral("a\U0001F600");
    QTest::newRow("hangul") << QStringLiteral("한");
    // Text decoded from invalid bytes can thus not be encoded back by mistake.
    QTest::newRow("replacement character") << QString(QChar::ReplacementCharacter);
    QTest::newRow("lone surrogate") << QString(QChar(0xD800));
    // iconv turns ¥ into 0x5C, which reads back as a backslash.
    QTest::newRow("yen sign") << QStringLiteral("¥");
}

void TestCp932::unencodable()
{
    QFETCH(QString, text);
    QVERIFY(!cp932::encode(text));
}

void TestCp932::boundedPrefix_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("length");

    QTest::newRow("short") << QByteArray("abc") << 5 << 3;
    QTest::newRow("ASCII cut") << QByteArray("abcdef") << 4 << 4;
    // Two letters and one two-byte character make exactly 4 bytes.
    QTest::newRow("character fits") << QByteArray("ab\x8a\xbf" "c") << 4 << 4;
    // After abc the character would end at byte 5, past the limit of 4, so the cut falls back to
    // 3.
    QTest::newRow("character left out") << QByteArray("abc\x8a\xbf") << 4 << 3;
    // 0x5C after a lead byte is a trail byte, not a character of its own.
    QTest::newRow("trail 0x5C") << QByteArray("\x83\x5c\x83\x5c") << 3 << 2;
    // A blank cannot be a trail byte, so 82 stands alone: a, b and 82 make 3.
    QTest::newRow("lone lead byte counts one") << QByteArray("ab\x82 d") << 3 << 3;
    QTest::newRow("half-width kana single") << QByteArray("\xb1\xb2\xb3") << 2 << 2;
    QTest::newRow("zero") << QByteArray("ab") << 0 << 0;
}

void TestCp932::boundedPrefix()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, max);
    QFETCH(int, length);
    // QCOMPARE wants both sides of one type, hence the conversion from int.
    QCOMPARE(cp932::boundedPrefixLength(bytes, max), qsizetype(length));
    QCOMPARE(cp932::boundedPrefix(bytes, max), bytes.first(length));
}

QTEST_GUILESS_MAIN(TestCp932)
#include "tst_cp932.moc"
