#include "private_profile.h"

#include "cp932.h"

#include <algorithm>

// The text rules below are those of Windows' private-profile functions for
// hand-edited files. Every scan is one pass over the text, so the cost grows
// linearly with the file. Nothing here touches a file.

namespace tovanel::profile {

namespace {

// ---------------------------------------------------------------- lines

struct Line {
    qsizetype start = 0;
    qsizetype contentEnd = 0; // where the line ending begins
    qsizetype end = 0;        // after the line ending
    bool hasEnding() const { return end > contentEnd; }
};

// A line ends at LF, at CRLF or at a lone CR, so all endings and any mix of
// them read alike; the last line may have no ending at all.
class LineReader {
public:
    explicit LineReader(QByteArrayView text) : m_text(text) {}

    bool next(Line &line)
    {
        const qsizetype n = m_text.size();
        if (m_pos >= n)
            return false;
        const char *data = m_text.data();
        qsizetype i = m_pos;
        while (i < n && data[i] != '\n' && data[i] != '\r')
            ++i;
        line.start = m_pos;
        line.contentEnd = i;
        if (i < n)
            i += (data[i] == '\r' && i + 1 < n && data[i + 1] == '\n') ? 2 : 1;
        line.end = i;
        m_pos = i;
        return true;
    }

private:
    QByteArrayView m_text;
    qsizetype m_pos = 0;
};

// ---------------------------------------------------------------- parsing

// The blanks trimmed from the ends of lines, names and values: space, tab,
// CR and ^Z. The ideographic space (0x81 0x40) is data. No CP932 trail byte
// is one of these, so trimming bytes never splits a character.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\x1A';
}

QByteArrayView trimmed(QByteArrayView text)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && isBlank(text[b]))
        ++b;
    while (e > b && isBlank(text[e - 1]))
        --e;
    return text.sliced(b, e - b);
}

// Bytes taken one character at a time: a lead byte followed by a trail byte
// is one character, any other byte stands alone. So a trail byte that looks
// like ']' or a letter is never taken for one.
qsizetype charLength(QByteArrayView text, qsizetype i)
{
    if (cp932::isLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()
        && cp932::isTrailByte(static_cast<unsigned char>(text[i + 1])))
        return 2;
    return 1;
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Section and key names match case-insensitively for ASCII letters only;
// double-byte characters match byte for byte.
bool sameName(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size();) {
        const qsizetype len = charLength(a, i);
        if (len == 2) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1])
                return false;
        } else if (asciiLower(a[i]) != asciiLower(b[i])) {
            return false;
        }
        i += len;
    }
    return true;
}

struct Parsed {
    enum Kind { Blank, Header, Entry, Other } kind = Blank;
    QByteArrayView name;  // section name of a header, key of an entry
    QByteArrayView value; // value of an entry, trimmed
};

Parsed parseLine(QByteArrayView content)
{
    const QByteArrayView text = trimmed(content);
    if (text.isEmpty())
        return {};
    // A header is a line starting with '['; its name runs to the last ']' on
    // the line and anything after that is ignored. Without a ']' the line is
    // no header, and it may still be an entry.
    if (text[0] == '[') {
        qsizetype close = -1;
        for (qsizetype i = 1; i < text.size(); i += charLength(text, i)) {
            if (text[i] == ']')
                close = i;
        }
        if (close > 0)
            return {Parsed::Header, trimmed(text.sliced(1, close - 1)), {}};
    }
    // An entry splits at its first '='. There is no comment syntax: ";k=v"
    // is the key ";k". '=' is never a trail byte.
    const qsizetype eq = text.indexOf('=');
    if (eq < 0)
        return {Parsed::Other, {}, {}};
    return {Parsed::Entry, trimmed(text.first(eq)), trimmed(text.sliced(eq + 1))};
}

bool quotedAtBothEnds(QByteArrayView value)
{
    return value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0];
}

// Reads `text` by the POSIX shell's quoting rules (single quotes, double
// quotes with their backslash escapes, backslashes outside quotes), taking
// a CP932 double-byte character whole, so that a trail byte 0x5C is no
// backslash. Gives where the quote that opens the text closes, or -1 when
// the text does not balance.
qsizetype closeOfOpeningQuote(QByteArrayView text)
{
    const qsizetype n = text.size();
    qsizetype firstClose = -1;
    for (qsizetype i = 0; i < n;) {
        const char c = text[i];
        if (c == '\\') {
            if (i + 1 >= n)
                return -1;
            i += 1 + charLength(text, i + 1);
        } else if (c == '\'') {
            const qsizetype close = text.indexOf('\'', i + 1); // never a trail byte
            if (close < 0)
                return -1;
            if (i == 0)
                firstClose = close;
            i = close + 1;
        } else if (c == '"') {
            qsizetype j = i + 1;
            for (;;) {
                if (j >= n)
                    return -1;
                const char d = text[j];
                if (d == '"')
                    break;
                if (d == '\\' && j + 1 < n
                    && (text[j + 1] == '$' || text[j + 1] == '`' || text[j + 1] == '"' || text[j + 1] == '\\'))
                    j += 2;
                else
                    j += charLength(text, j);
            }
            if (i == 0)
                firstClose = j;
            i = j + 1;
        } else {
            i += charLength(text, i);
        }
    }
    return firstClose;
}

// The value without its pair of quotes, unless the rule keeps them: a
// command line keeps them when the opening quote closes before the end (its
// first word is quoted on its own) and the whole line balances. What lies
// inside quoted at both ends again is a value in one more pair, as
// storedForm writes it.
QByteArrayView withoutQuotes(QByteArrayView value, Quotes quotes)
{
    if (!quotedAtBothEnds(value))
        return value;
    const QByteArrayView inside = value.sliced(1, value.size() - 2);
    if (quotes == Quotes::CommandLine && !quotedAtBothEnds(trimmed(inside))) {
        const qsizetype close = closeOfOpeningQuote(value);
        if (close > 0 && close < value.size() - 1)
            return value;
    }
    return inside;
}

// What the read gives back for a stored value: the text up to a NUL (the
// caller sees a zero-terminated string), trimmed again, without one pair of
// matching quotes, and at most `maxBytes` of whole characters.
QByteArray readForm(QByteArrayView stored, Quotes quotes, qsizetype maxBytes = MaxValueBytes)
{
    const qsizetype nul = stored.indexOf('\0');
    const QByteArrayView value = nul < 0 ? stored : trimmed(stored.first(nul));
    return cp932::boundedPrefix(withoutQuotes(value, quotes), maxBytes);
}

bool holdsLineBreakOrNul(QByteArrayView text)
{
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    }
    return false;
}

// Walks the entries of the first section named `section` (keys before the
// first header form the section with the empty name), in file order, until
// `visit` returns false.
template <typename Visit>
void walkSection(QByteArrayView content, QByteArrayView section, Visit visit)
{
    bool inSection = section.isEmpty();
    bool seen = inSection;
    LineReader lines(content);
    Line line;
    while (lines.next(line)) {
        const Parsed p = parseLine(content.sliced(line.start, line.contentEnd - line.start));
        if (p.kind == Parsed::Header) {
            if (inSection)
                return;
            if (!seen && sameName(p.name, section))
                inSection = seen = true;
        } else if (p.kind == Parsed::Entry && inSection && !visit(p)) {
            return;
        }
    }
}

std::optional<QByteArray> lookupUpTo(QByteArrayView content, QByteArrayView section, QByteArrayView key,
                                     Quotes quotes, qsizetype maxBytes)
{
    // The first entry of a key wins.
    std::optional<QByteArray> found;
    walkSection(content, section, [&](const Parsed &p) {
        if (!sameName(p.name, key))
            return true;
        found = readForm(p.value, quotes, maxBytes);
        return false;
    });
    return found;
}

} // namespace

// The section and the key must read back as themselves once written, and the
// new line must be an entry of that key (a value with ']' after a key that
// begins with '[' would make a header).
bool writable(QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    if (section.isEmpty() || key.isEmpty())
        return false;
    if (holdsLineBreakOrNul(section) || holdsLineBreakOrNul(key) || holdsLineBreakOrNul(value))
        return false;
    const QByteArray header = '[' + section.toByteArray() + ']';
    const Parsed h = parseLine(header);
    if (h.kind != Parsed::Header || h.name != section)
        return false;
    const QByteArray entry = key.toByteArray() + '=' + value.toByteArray();
    const Parsed e = parseLine(entry);
    return e.kind == Parsed::Entry && e.name == key;
}

std::optional<QByteArray> lookup(QByteArrayView content, QByteArrayView section, QByteArrayView key,
                                 Quotes quotes)
{
    return lookupUpTo(content, section, key, quotes, MaxValueBytes);
}

std::optional<QByteArray> lookupWhole(QByteArrayView content, QByteArrayView section, QByteArrayView key,
                                      Quotes quotes)
{
    return lookupUpTo(content, section, key, quotes, content.size());
}

QList<std::pair<QByteArray, QByteArray>> sectionEntries(QByteArrayView content, QByteArrayView section)
{
    // Each key once, with the value lookup() gives it: its first entry's.
    QList<std::pair<QByteArray, QByteArray>> entries;
    walkSection(content, section, [&](const Parsed &p) {
        const bool known = std::any_of(entries.cbegin(), entries.cend(),
                                       [&p](const auto &entry) { return sameName(entry.first, p.name); });
        if (!known)
            entries.append({p.name.toByteArray(), readForm(p.value, Quotes::Profile)});
        return true;
    });
    return entries;
}

QList<QByteArray> sectionKeys(QByteArrayView content, QByteArrayView section)
{
    QList<QByteArray> keys;
    walkSection(content, section, [&](const Parsed &p) {
        keys << p.name.toByteArray();
        return true;
    });
    return keys;
}

std::optional<QByteArray> applyWrite(QByteArrayView content, QByteArrayView section,
                                     QByteArrayView key, QByteArrayView value)
{
    if (!writable(section, key, value))
        return std::nullopt;

    // New lines take the file's first line ending; a new file gets CRLF.
    QByteArrayView eol = "\r\n";
    bool eolKnown = false;
    bool inSection = false;
    Line lastNonBlank; // in the first occurrence of the section
    bool found = false;

    LineReader lines(content);
    Line line;
    while (lines.next(line)) {
        if (!eolKnown && line.hasEnding()) {
            eol = content.sliced(line.contentEnd, line.end - line.contentEnd);
            eolKnown = true;
        }
        const Parsed p = parseLine(content.sliced(line.start, line.contentEnd - line.start));
        if (p.kind == Parsed::Header) {
            if (inSection)
                break;
            if (!found && sameName(p.name, section))
                inSection = found = true;
        } else if (inSection && p.kind == Parsed::Entry && sameName(p.name, key)) {
            // Storing the value the key already has changes nothing.
            if (p.value == value)
                return content.toByteArray();
            // The one line becomes the key as spelled in the file, '=' and
            // the new value; its line ending stays.
            QByteArray out;
            out.reserve(content.size() + value.size() + p.name.size() + 1);
            out.append(content.first(line.start));
            out.append(p.name);
            out.append('=');
            out.append(value);
            out.append(content.sliced(line.contentEnd));
            return out;
        }
        if (inSection && p.kind != Parsed::Blank)
            lastNonBlank = line;
    }

    QByteArray out;
    out.reserve(content.size() + section.size() + key.size() + value.size() + 8);
    if (found) {
        // A new key goes right after the last non-blank line of the section,
        // before the blank lines that end it.
        out.append(content.first(lastNonBlank.end));
        if (!lastNonBlank.hasEnding())
            out.append(eol);
        out.append(key).append('=').append(value).append(eol);
        out.append(content.sliced(lastNonBlank.end));
        return out;
    }
    // A new section goes at the end of the file, with no blank line before
    // it; a missing final line ending is added first.
    out.append(content);
    if (!content.isEmpty() && content.back() != '\n' && content.back() != '\r')
        out.append(eol);
    out.append('[').append(section).append(']').append(eol);
    out.append(key).append('=').append(value).append(eol);
    return out;
}

std::optional<QByteArray> applyWrites(QByteArrayView content, const QList<KeyWrite> &writes)
{
    QByteArray text = content.toByteArray();
    for (const KeyWrite &write : writes) {
        std::optional<QByteArray> next = applyWrite(text, write.section, write.key, write.value);
        if (!next)
            return std::nullopt;
        text = *std::move(next);
    }
    return text;
}

QByteArray storedForm(QByteArrayView value)
{
    // The read trims the value first, so blanks outside the quotes count.
    if (quotedAtBothEnds(trimmed(value)))
        return '"' + value.toByteArray() + '"';
    return value.toByteArray();
}

QByteArray stringIn(const std::optional<QByteArray> &content, QByteArrayView section, QByteArrayView key,
                    QByteArrayView fallback, Quotes quotes)
{
    // An empty file reads as a missing one.
    if (content && !content->isEmpty()) {
        if (std::optional<QByteArray> value = lookup(*content, section, key, quotes))
            return *std::move(value);
    }
    return cp932::boundedPrefix(fallback, MaxValueBytes);
}

} // namespace tovanel::profile
