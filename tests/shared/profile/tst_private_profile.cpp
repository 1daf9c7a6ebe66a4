// The private-profile emulation on INI text: how hand-edited files read, what
// a write changes, what it refuses, and that odd or huge input stays cheap.

#include "private_profile.h"
#include "settings_file.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

using namespace tovanel;

namespace {

using Bytes = QByteArray;

// Stops at the first NUL, so rows with a NUL inside build Bytes with an explicit length instead.
// b("") is empty but not null, which lookup's rows rely on to tell an empty value from a missing
// one.
Bytes b(const char *text)
{
    return Bytes(text);
}

} // namespace

// The lookup rows serve two tests, so that reading one key and reading a whole section cannot
// drift apart. The write tests check the exact bytes first and then, in writtenValueReadsBack,
// that reader and writer agree.
class TestPrivateProfile : public QObject {
    Q_OBJECT

private slots:
    void lookup_data();
    void lookup();
    void sectionEntriesReadAsLookup_data() { lookup_data(); }
    void sectionEntriesReadAsLookup();
    void applyWrite_data();
    void applyWrite();
    void refusedWrites_data();
    void refusedWrites();
    void writtenValueReadsBack();
    void commandLineQuotes_data();
    void commandLineQuotes();
    void badInputIsCheap_data();
    void badInputIsCheap();
};

// Columns: the file's text, section, key, and the value (a null QByteArray
// for "missing", which is not the same as an empty value).
void TestPrivateProfile::lookup_data()
{
    QTest::addColumn<Bytes>("content");
    QTest::addColumn<Bytes>("section");
    QTest::addColumn<Bytes>("key");
    QTest::addColumn<Bytes>("expected");
    // Default-constructed and therefore null, unlike b("").
    const Bytes missing;

    // Line endings and blanks.
    QTest::newRow("CRLF") << b("[A]\r\nk=1\r\n") << b("A") << b("k") << b("1");
    QTest::newRow("LF") << b("[A]\nk=1\n") << b("A") << b("k") << b("1");
    QTest::newRow("CR") << b("[A]\rk=1\r") << b("A") << b("k") << b("1");
    // CR, CRLF and LF each end a line in the same text; the \n after \r\n makes an empty line,
    // which is skipped.
    QTest::newRow("mixed") << b("[A]\rx=0\r\n\nk=1\n") << b("A") << b("k") << b("1");
    QTest::newRow("no final newline") << b("[A]\r\nk=1") << b("A") << b("k") << b("1");
    // Space, tab and 0x1A are trimmed around the header, the key and the value; the blank inside
    // "1 2" stays.
    QTest::newRow("blanks trimmed") << b(" \t[A] \r\n \t k \t= \t1 2 \t\x1A\r\n") << b("A") << b("k") << b("1 2");
    QTest::newRow("ideographic space is data") << b("[A]\nk=\x81\x40v\x81\x40\n") << b("A") << b("k")
                                               << b("\x81\x40v\x81\x40");

    // Headers.
    QTest::newRow("header name trimmed") << b("[ A ]\nk=1") << b("A") << b("k") << b("1");
    QTest::newRow("text after header ignored") << b("[A] junk\nk=1") << b("A") << b("k") << b("1");
    QTest::newRow("name to the last ]") << b("[a]b]\nk=1") << b("a]b") << b("k") << b("1");
    // [B has no closing bracket, so section A goes on and j belongs to it.
    QTest::newRow("[ without ] is no header") << b("[A]\nk=1\n[B\nj=2") << b("A") << b("j") << b("2");
    // 83 5D is one character. Taken bytewise, its second byte would be the last ] and the name
    // would become "A]\x83".
    QTest::newRow("trail byte ] is no bracket") << b("[A]\x83\x5D\nk=1") << b("A") << b("k") << b("1");
    // The empty section name stands for the lines above the first header. Reading accepts it,
    // while applyWrite refuses it.
    QTest::newRow("keys before first header") << b("k=0\n[A]\nk=1") << b("") << b("k") << b("0");
    QTest::newRow("next header ends section") << b("[A]\n[B]\nk=1") << b("A") << b("k") << missing;
    // The first [A] has no k, and the second is not searched in its place.
    QTest::newRow("first section only") << b("[A]\nx=1\n[B]\n[A]\nk=2") << b("A") << b("k") << missing;
    // The line begins with the mark and not with [, so it is no header and there is no section A.
    QTest::newRow("UTF-8 BOM is just bytes") << b("\xEF\xBB\xBF[A]\nk=1") << b("A") << b("k") << missing;

    // Entries.
    QTest::newRow("first = splits") << b("[A]\nk=a=b") << b("A") << b("k") << b("a=b");
    // Without = the line is no entry: the key is missing, not empty.
    QTest::newRow("line without =") << b("[A]\nk\n") << b("A") << b("k") << missing;
    QTest::newRow("no key") << b("[A]\n=1\nk=2") << b("A") << b("k") << b("2");
    // A ; has no special meaning to the reader; it is simply the first byte of the key.
    QTest::newRow("no comment lines") << b("[A]\n;k=1") << b("A") << b(";k") << b("1");
    QTest::newRow("commented key is another key") << b("[A]\n;k=1") << b("A") << b("k") << missing;
    QTest::newRow("no trailing comments") << b("[A]\nk=v ; c") << b("A") << b("k") << b("v ; c");
    QTest::newRow("first key wins") << b("[A]\nk=1\nK=2") << b("A") << b("k") << b("1");
    QTest::newRow("ASCII case folded") << b("[oPtIoNs]\nSTARTHOUR=5") << b("Options") << b("StartHour") << b("5");
    // 0x83 0x41 and 0x83 0x61 differ only in what would be ASCII case.
    QTest::newRow("double-byte not folded") << b("[A]\n\x83\x41=1") << b("A") << b("\x83\x61") << missing;
    QTest::newRow("double-byte key") << b("[\x83\x65]\n\x83\x41=1") << b("\x83\x65") << b("\x83\x41") << b("1");

    // Values.
    QTest::newRow("empty value") << b("[A]\nk=") << b("A") << b("k") << b("");
    QTest::newRow("blank value") << b("[A]\nk=  \t") << b("A") << b("k") << b("");
    // Blanks outside the quotes are trimmed before the pair is removed, those inside are kept.
    QTest::newRow("double quotes") << b("[A]\nk=\" a \"") << b("A") << b("k") << b(" a ");
    QTest::newRow("single quotes") << b("[A]\nk='a'") << b("A") << b("k") << b("a");
    QTest::newRow("empty quotes") << b("[A]\nk=\"\"") << b("A") << b("k") << b("");
    // One quote cannot be both the opening and the closing one, so it stays.
    QTest::newRow("lone quote") << b("[A]\nk=\"") << b("A") << b("k") << b("\"");
    QTest::newRow("unmatched quote") << b("[A]\nk=\"v") << b("A") << b("k") << b("\"v");
    QTest::newRow("mixed quotes") << b("[A]\nk='v\"") << b("A") << b("k") << b("'v\"");
    QTest::newRow("only one pair") << b("[A]\nk=\"\"v\"\"") << b("A") << b("k") << b("\"v\"");
    // The value is cut at the NUL and the blank before it is trimmed as well, which leaves "ab".
    QTest::newRow("NUL ends the value") << Bytes("[A]\nk=ab \0cd\n", 13) << b("A") << b("k") << b("ab");
    QTest::newRow("300 bytes") << "[A]\nk=" + Bytes(300, 'v') << b("A") << b("k") << Bytes(255, 'v');
    // 254 bytes and a two-byte character make 256, one over the limit of 255, so the whole
    // character goes.
    QTest::newRow("no split character")
        << "[A]\nk=" + Bytes(254, 'v') + "\x88\x9f" << b("A") << b("k") << Bytes(254, 'v');
    // 253 and 2 make exactly 255: the character stays and the tail is dropped.
    QTest::newRow("whole character at the end")
        << "[A]\nk=" + Bytes(253, 'v') + "\x88\x9f" + "tail" << b("A") << b("k") << Bytes(253, 'v') + "\x88\x9f";
    QTest::newRow("invalid CP932 kept") << b("[A]\nk=\x80\xA0\xFF") << b("A") << b("k") << b("\x80\xA0\xFF");

    QTest::newRow("empty text") << b("") << b("A") << b("k") << missing;
    QTest::newRow("missing section") << b("[A]\nk=1") << b("B") << b("k") << missing;
}

void TestPrivateProfile::lookup()
{
    QFETCH(Bytes, content);
    QFETCH(Bytes, section);
    QFETCH(Bytes, key);
    QFETCH(Bytes, expected);
    const std::optional<Bytes> got = profile::lookup(content, section, key);
    // Presence is compared on its own because an empty and a null QByteArray are equal to
    // QCOMPARE, which would let a missing key pass for an empty value.
    QCOMPARE(got.has_value(), !expected.isNull());
    if (got)
        QCOMPARE(*got, expected);
}

// The whole section read at once gives every key as its own lookup would.
void TestPrivateProfile::sectionEntriesReadAsLookup()
{
    QFETCH(Bytes, content);
    QFETCH(Bytes, section);
    QFETCH(Bytes, key);
    QFETCH(Bytes, expected);
    const auto entries = profile::sectionEntries(content, section);
    QList<Bytes> found;
    for (const auto &[name, value] : entries) {
        // The key matches as the profile matches names (ASCII letters folded only).
        if (profile::lookup("[s]\n" + name + "=1", "s", key))
            found << value;
    }
    // The list must hold exactly one value. For k=1 and K=2 that is "1", so sectionEntries has to
    // leave the later duplicate out.
    QCOMPARE(found, expected.isNull() ? QList<Bytes>{} : QList<Bytes>{expected});
}

void TestPrivateProfile::applyWrite_data()
{
    QTest::addColumn<Bytes>("before");
    QTest::addColumn<Bytes>("section");
    QTest::addColumn<Bytes>("key");
    QTest::addColumn<Bytes>("value");
    QTest::addColumn<Bytes>("after");

    // An empty text has no line ending to copy, so CRLF is used.
    QTest::newRow("new file") << b("") << b("S") << b("k") << b("v") << b("[S]\r\nk=v\r\n");
    QTest::newRow("empty value") << b("") << b("S") << b("k") << b("") << b("[S]\r\nk=\r\n");
    // The stored value is compared after trimming, so an equal one leaves the odd spacing in
    // place.
    QTest::newRow("same value changes nothing")
        << b("[S]\r\n  k =  v \t\r\n") << b("S") << b("k") << b("v") << b("[S]\r\n  k =  v \t\r\n");
    // The line is rebuilt from the key as the file spells it, without its blanks, and gets back
    // its own CRLF although the next line ends in CR.
    QTest::newRow("replace one line, key as spelled, ending kept")
        << b("[s]\n  KEY = old  \r\nx=1\r") << b("S") << b("key") << b("new") << b("[s]\nKEY=new\r\nx=1\r");
    QTest::newRow("replace the first of two")
        << b("[S]\nk=1\nk=2\n") << b("S") << b("k") << b("3") << b("[S]\nk=3\nk=2\n");
    // Although "v" in quotes reads as v, the line is rewritten: whether the value is the same is
    // judged with the quotes still on.
    QTest::newRow("quoted value is replaced")
        << b("[S]\nk=\"v\"\n") << b("S") << b("k") << b("v") << b("[S]\nk=v\n");
    // Inserted above the blank lines, so that they still separate the section from [B].
    QTest::newRow("new key after last non-blank line")
        << b("[A]\r\nx=1\r\n\r\n  \r\n[B]\r\n") << b("A") << b("k") << b("v")
        << b("[A]\r\nx=1\r\nk=v\r\n\r\n  \r\n[B]\r\n");
    QTest::newRow("new key after a ; line")
        << b("[A]\nx=1\n;note\n\n") << b("A") << b("k") << b("v") << b("[A]\nx=1\n;note\nk=v\n\n");
    QTest::newRow("new key under a bare header")
        << b("[A]\r\n[B]\r\n") << b("A") << b("k") << b("v") << b("[A]\r\nk=v\r\n[B]\r\n");
    // The last line has no ending, so one is added first; otherwise the new entry would be glued
    // to x=1.
    QTest::newRow("new key at end without newline")
        << b("[A]\nx=1") << b("A") << b("k") << b("v") << b("[A]\nx=1\nk=v\n");
    // Goes into the section that lookup reads. Changing k=old in the second [A] would have no
    // effect on reading.
    QTest::newRow("new key in first section of a name")
        << b("[A]\nx=1\n[A]\nk=old\n") << b("A") << b("k") << b("v") << b("[A]\nx=1\nk=v\n[A]\nk=old\n");
    QTest::newRow("commented key is not the key")
        << b("[A]\r\n;k=x\r\n") << b("A") << b("k") << b("v") << b("[A]\r\n;k=x\r\nk=v\r\n");
    QTest::newRow("new section at end, LF")
        << b("[A]\nx=1\n") << b("B") << b("k") << b("v") << b("[A]\nx=1\n[B]\nk=v\n");
    QTest::newRow("new section, final CR added")
        << b("[A]\rx=1") << b("B") << b("k") << b("v") << b("[A]\rx=1\r[B]\rk=v\r");
    QTest::newRow("new section after blank lines")
        << b("[A]\r\nx=1\r\n\r\n") << b("B") << b("k") << b("v") << b("[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n");
    // The first ending in the file is LF, so the new lines use LF even though the last line ends
    // in CRLF.
    QTest::newRow("first line ending is the file's")
        << b("[A]\nx=1\r\n") << b("B") << b("k") << b("v") << b("[A]\nx=1\r\n[B]\nk=v\n");
    QTest::newRow("one line without ending gets CRLF")
        << b("x=1") << b("B") << b("k") << b("v") << b("x=1\r\n[B]\r\nk=v\r\n");
    // As in lookup, the marked line is no header, so a second [A] is appended, and that is the one
    // later reads will find.
    QTest::newRow("BOM header is not found")
        << b("\xEF\xBB\xBF[A]\r\nk=1\r\n") << b("A") << b("k") << b("2")
        << b("\xEF\xBB\xBF[A]\r\nk=1\r\n[A]\r\nk=2\r\n");
    QTest::newRow("CP932 bytes untouched")
        << b("[A]\r\n\x83\x5C=\x95\x5C\r\nk=\x81\x40\r\n") << b("A") << b("k") << b("\x8a\xbf")
        << b("[A]\r\n\x83\x5C=\x95\x5C\r\nk=\x8a\xbf\r\n");
    QTest::newRow("NUL elsewhere kept")
        << Bytes("[A]\nz=\0\nk=1\n", 12) << b("A") << b("k") << b("2") << Bytes("[A]\nz=\0\nk=2\n", 12);
}

void TestPrivateProfile::applyWrite()
{
    QFETCH(Bytes, before);
    QFETCH(Bytes, section);
    QFETCH(Bytes, key);
    QFETCH(Bytes, value);
    QFETCH(Bytes, after);
    const std::optional<Bytes> got = profile::applyWrite(before, section, key, value);
    QVERIFY(got);
    QCOMPARE(*got, after);
}

// Each row would change the structure of the file or read back as something else if it were
// written as given.
void TestPrivateProfile::refusedWrites_data()
{
    QTest::addColumn<Bytes>("section");
    QTest::addColumn<Bytes>("key");
    QTest::addColumn<Bytes>("value");

    QTest::newRow("CR in value") << b("S") << b("k") << b("a\rb");
    // Written as it is, this value would start a section T of its own.
    QTest::newRow("LF in value") << b("S") << b("k") << b("a\n[T]");
    // The reader would stop at the NUL and give back just "a".
    QTest::newRow("NUL in value") << b("S") << b("k") << Bytes("a\0b", 3);
    QTest::newRow("LF in key") << b("S") << b("k\nj") << b("v");
    QTest::newRow("LF in section") << b("S]\n[T") << b("k") << b("v");
    // The line k=j=v would read as key k with the value j=v.
    QTest::newRow("= in key") << b("S") << b("k=j") << b("v");
    QTest::newRow("empty key") << b("S") << b("") << b("v");
    // Blanks around a key are trimmed on reading, so this one would come back as k.
    QTest::newRow("blank key") << b("S") << b(" k") << b("v");
    QTest::newRow("empty section") << b("") << b("k") << b("v");
    QTest::newRow("blank section") << b("S ") << b("k") << b("v");
    // "[k=a]" would read as a header.
    QTest::newRow("entry that reads as header") << b("S") << b("[k") << b("a]");
    // The lead byte would swallow the closing bracket.
    QTest::newRow("section ending in a lead byte") << b("S\x83") << b("k") << b("v");
}

void TestPrivateProfile::refusedWrites()
{
    QFETCH(Bytes, section);
    QFETCH(Bytes, key);
    QFETCH(Bytes, value);
    // The section and an old k exist, so a refusal cannot come from a missing target. The result
    // is empty rather than the old text.
    QVERIFY(!profile::applyWrite("[S]\r\nk=old\r\n", section, key, value));
}

// What the write stores, the read gives back, for values with blanks, quotes
// and double-byte characters the reader would otherwise mistake.
void TestPrivateProfile::writtenValueReadsBack()
{
    // Values that resemble syntax: a second =, a bracket after a trail byte that looks like one, a
    // header, a ; line, an ideographic space and an unmatched quote.
    const Bytes values[] = {"", "COM1", "a = b", "\x83\x5D]", "[x]", ";c", "\x81\x40", "'q"};
    Bytes text = "; keep\r\n[S]\r\nother=1\r\n";
    for (const Bytes &value : values) {
        const std::optional<Bytes> next = profile::applyWrite(text, "S", "k", value);
        QVERIFY(next);
        // Each round writes over the result of the one before. The first adds the line and the
        // later ones replace it.
        text = *next;
        QCOMPARE(profile::lookup(text, "S", "k").value_or("<missing>"), value);
        QCOMPARE(profile::lookup(text, "S", "other").value_or("<missing>"), Bytes("1"));
    }
    // After all the rounds k still has a single line, directly below other=1, and the text above
    // it is unchanged.
    QVERIFY(text.startsWith("; keep\r\n[S]\r\nother=1\r\nk=\x27q\r\n"));
}

// A value quoted at both ends, read by the profile rule and by the command
// line's rule: only a line whose first and last words are quoted words of
// their own keeps its quotes.
void TestPrivateProfile::commandLineQuotes_data()
{
    QTest::addColumn<Bytes>("value");
    QTest::addColumn<Bytes>("profile");
    QTest::addColumn<Bytes>("commandLine");

    // Removing the outer pair would leave /opt/my dialer/dial" -x "a b, with the quotes the wrong
    // way round. Here the first and last quotes belong to different words, so the command-line
    // rule keeps them.
    QTest::newRow("quoted program and argument")
        << b("\"/opt/my dialer/dial\" -x \"a b\"") << b("/opt/my dialer/dial\" -x \"a b")
        << b("\"/opt/my dialer/dial\" -x \"a b\"");
    QTest::newRow("single-quoted words") << b("'/opt/a b' 'c'") << b("/opt/a b' 'c") << b("'/opt/a b' 'c'");
    QTest::newRow("adjacent quoted words") << b("\"/opt/dial\" \"a b\"") << b("/opt/dial\" \"a b")
                                           << b("\"/opt/dial\" \"a b\"");
    // The escaped quote does not close the first word, which runs on to the quote before -x.
    QTest::newRow("escaped quote inside the first word")
        << b("\"a\\\"b\" -x \"c\"") << b("a\\\"b\" -x \"c") << b("\"a\\\"b\" -x \"c\"");
    // 0x83 0x5C is one character whose second byte is a backslash's.
    QTest::newRow("CP932 trail byte is no backslash")
        << b("\"\x83\x5C\" x \"y\"") << b("\x83\x5C\" x \"y") << b("\"\x83\x5C\" x \"y\"");
    // One more pair around a line quoted at both ends is the writer's own.
    QTest::newRow("one more pair") << b("\"\"/opt/my dialer/dial\" -x \"a b\"\"")
                                   << b("\"/opt/my dialer/dial\" -x \"a b\"")
                                   << b("\"/opt/my dialer/dial\" -x \"a b\"");
    // Every other form reads as the profile read has it.
    QTest::newRow("whole value quoted") << b("\"/usr/bin/dial -x\"") << b("/usr/bin/dial -x")
                                        << b("/usr/bin/dial -x");
    QTest::newRow("quoted word") << b("'run'") << b("run") << b("run");
    // The escaped quote keeps the value one single word, so both rules remove the pair.
    QTest::newRow("escaped quote, whole value") << b("\"a \\\" b\"") << b("a \\\" b") << b("a \\\" b");
    // The last word opens with ' and is never closed, so the value does not split into quoted
    // words and the profile's reading applies.
    QTest::newRow("does not balance") << b("\"a\" '\"") << b("a\" '") << b("a\" '");
    QTest::newRow("empty quotes") << b("\"\"") << b("") << b("");
    // The value starts with a quote but ends in x, so there is no outer pair to remove under
    // either rule.
    QTest::newRow("quoted program, plain argument") << b("\"/opt/a b\" -x") << b("\"/opt/a b\" -x")
                                                    << b("\"/opt/a b\" -x");
    QTest::newRow("plain") << b("/usr/bin/minicom -D /dev/ttyS1") << b("/usr/bin/minicom -D /dev/ttyS1")
                           << b("/usr/bin/minicom -D /dev/ttyS1");
}

void TestPrivateProfile::commandLineQuotes()
{
    QFETCH(Bytes, value);
    QFETCH(Bytes, profile);
    QFETCH(Bytes, commandLine);
    // The blanks around the value show that it is trimmed before its first and last bytes are
    // looked at.
    const Bytes content = "[Options]\r\nFile= " + value + " \r\n";
    QCOMPARE(profile::lookup(content, "Options", "File").value_or("<missing>"), profile);
    QCOMPARE(profile::lookup(content, "Options", "File", profile::Quotes::CommandLine).value_or("<missing>"),
             commandLine);
}

// The reader and the writer take any bytes, and their cost grows with the
// size of the file only: each case would take minutes if a line or the file
// were rescanned per line or per byte.
void TestPrivateProfile::badInputIsCheap_data()
{
    QTest::addColumn<Bytes>("content");
    const qsizetype mb = 1 << 20;

    const Bytes entry = "Key=value\r\n";
    // The wanted key is the very last line, so lookup has to pass every entry before it.
    QTest::newRow("10 MB of entries") << "[Options]\r\n" + entry.repeated(10 * mb / entry.size()) + "k=found";
    const Bytes header = "[Section]\n";
    // None of the headers is Options, so the write has to go through the whole text and then
    // append a section.
    QTest::newRow("10 MB of headers") << header.repeated(10 * mb / header.size());
    const Bytes quotes = "k=\"'\"=\n";
    // Every line is a k, and the first one counts. Its quotes are mixed and followed by =, so no
    // pair is removed.
    QTest::newRow("10 MB of odd entries") << "[Options]\n" + quotes.repeated(10 * mb / quotes.size());

    QTest::newRow("1 MB of brackets") << "[" + Bytes(mb, ']');
    // A bracket that is never closed, so the search for ] runs to the end of the text without
    // success.
    QTest::newRow("1 MB of [") << Bytes(mb, '[');
    QTest::newRow("1 MB of =") << "[Options]\n" + Bytes(mb, '=');
    // Whether the final ] is a bracket depends on how all the bytes before it pair up. Their
    // number is even, so it is one.
    QTest::newRow("1 MB of lead bytes") << "[" + Bytes(mb, '\x81') + "]";
    // Long runs of blanks on both sides of a single x, to make trimming do its work from either
    // end.
    QTest::newRow("1 MB of blanks") << "[Options]\nk=" + Bytes(mb, ' ') + "x" + Bytes(mb, '\t');
    QTest::newRow("1 MB value") << "[Options]\r\nk=" + Bytes(mb, 'v') + "\r\n";
    QTest::newRow("1 MB of newlines") << Bytes(mb, '\n') + Bytes(mb, '\r');
    QTest::newRow("1 MB of NUL") << Bytes(mb, '\0');

    Bytes noise(10 * mb, Qt::Uninitialized);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The size
    // divides by 4, so the fill covers the whole uninitialised buffer.
    QRandomGenerator rng(20261220);
    rng.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    QTest::newRow("10 MB of noise") << noise;
}

void TestPrivateProfile::badInputIsCheap()
{
    QFETCH(Bytes, content);
    QElapsedTimer timer;
    timer.start();
    const std::optional<Bytes> found = profile::lookup(content, "Options", "k");
    const std::optional<Bytes> written = profile::applyWrite(content, "Options", "k", "new");
    // However broken the content, the write must succeed, because section, key and value are valid
    // themselves. The read after it proves that the new entry is where lookup searches.
    QVERIFY(written);
    QCOMPARE(profile::lookup(*written, "Options", "k").value_or("<missing>"), Bytes("new"));
    // Many rows have no k at all; where there is one, its length must respect the limit.
    if (found)
        QVERIFY(found->size() <= profile::MaxValueBytes);
    // Takes the same bytes, and its result does not matter here: it just has to return, and its
    // time counts towards the limit below.
    parseNumber(content);
    // Linear work on 20 MB takes well under a second; a rescan would not end.
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
}

QTEST_GUILESS_MAIN(TestPrivateProfile)
#include "tst_private_profile.moc"
