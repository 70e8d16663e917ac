/*
 * Stateless string utilities: MD5 digests, percent encoding and strict decoding, whole-string
 * regex checks, Mandarin romanisation, parsing a fixed date-time layout into epoch seconds, and a
 * byte search keyed on one character of the needle. The two MD5 entry points share one hashing
 * helper and the decoder uses the hex-digit helper; the other functions stand alone.
 */
#include "base/util/ZDRStringHelper.h"

#include "platform/Transliteration.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Hashes the UTF-8 bytes only up to the first zero byte, so text holding U+0000 hashes exactly
// like the part before it.
QByteArray md5(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
}

// Value of one ASCII hex digit in either case, or -1 so that the decoder can reject the escape.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QString ZDRStringHelper::stringToMD5(const QString &text)
{
    // toHex writes lower-case digits, so the 16 digest bytes become 32 characters.
    return QString::fromLatin1(md5(text).toHex());
}

QByteArray ZDRStringHelper::stringFromMD5(const QString &text)
{
    return md5(text);
}

QString ZDRStringHelper::URLEncodedString(const QString &text)
{
    // With no characters excluded or included, Qt leaves exactly the unreserved set unescaped.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

std::optional<QString> ZDRStringHelper::URLDecodedString(const QString &text)
{
    // Escapes are resolved on UTF-8 bytes, and other characters pass through as their own UTF-8
    // bytes, so a single decode at the end restores both.
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c != '%') {
            out.append(c);
            continue;
        }
        // A '%' needs two more bytes: with 5 bytes and '%' at index 3, 3 + 2 = 5 fails.
        if (i + 2 >= in.size())
            return std::nullopt;
        const int hi = hexValue(in.at(i + 1));
        const int lo = hexValue(in.at(i + 2));
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.append(char(hi * 16 + lo));
        i += 2;
    }
    // The stateless decoder reports errors for this buffer alone; a byte sequence that is not
    // UTF-8, such as a lone "%FF", yields nothing rather than replacement characters.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(out);
    if (utf8.hasError())
        return std::nullopt;
    return decoded;
}

bool ZDRStringHelper::regexVerify(const QString &text, const QString &pattern)
{
    // The anchored pattern must cover the whole text: "\d+" fails on "12a".
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
    return re.isValid() && re.match(text).hasMatch();
}

QString ZDRStringHelper::transformChineseCharacterToPinYin(const QString &text)
{
    QString latin = platform::Transliteration::stripCombiningMarks(
        platform::Transliteration::mandarinToLatin(text));
    // Only spaces are removed, after transliteration and mark stripping.
    return latin.remove(u' ');
}

QString ZDRStringHelper::timeStringToTimeStamp(const QString &text)
{
    return timeStringToTimeStamp(text, QTimeZone::systemTimeZone());
}

QString ZDRStringHelper::timeStringToTimeStamp(const QString &text, const QTimeZone &zone)
{
    // "M" and "d" read one or two digits, as the service writes both forms.
    const QDateTime local = QDateTime::fromString(text.trimmed(), u"yyyy-M-d HH:mm:ss"_s);
    if (!local.isValid())
        return u"0"_s;
    // The parsed wall-clock fields are read again in `zone`; a date and time the zone gives no
    // valid instant for also yields "0".
    const QDateTime inZone(local.date(), local.time(), zone);
    if (!inZone.isValid())
        return u"0"_s;
    return QString::number(inZone.toSecsSinceEpoch());
}

bool ZDRStringHelper::containsAnchored(QByteArrayView text, QByteArrayView needle, qsizetype anchor,
                                       Qt::CaseSensitivity cs)
{
    // The anchor must index into the needle, and a text shorter than the needle cannot contain it.
    if (needle.isEmpty() || anchor < 0 || anchor >= needle.size() || text.size() < needle.size())
        return false;
    const auto foundAt = [&](char c) {
        for (qsizetype from = anchor; from < text.size();) {
            const void *hit = std::memchr(text.data() + from, c, size_t(text.size() - from));
            if (!hit)
                return false;
            const qsizetype at = static_cast<const char *>(hit) - text.data();
            // The candidate starts `anchor` bytes before the hit; the search begins at `anchor`,
            // so that start is never negative. Near the end the slice is shorter than the needle
            // and compares unequal. Example: text "abcde", needle "cd", anchor 1: 'd' is found at
            // 3, the candidate "cd" starts at 2, and it matches.
            const QByteArrayView candidate = text.sliced(at - anchor).first(
                std::min(needle.size(), text.size() - (at - anchor)));
            if (cs == Qt::CaseSensitive ? candidate == needle
                                        : candidate.compare(needle, Qt::CaseInsensitive) == 0)
                return true;
            // A miss moves the search one byte past this hit.
            from = at + 1;
        }
        return false;
    };
    const char c = needle.at(anchor);
    if (cs == Qt::CaseSensitive)
        return foundAt(c);
    // Case folding covers ASCII letters only; any other byte is searched once.
    const char lower = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    const char upper = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    return foundAt(lower) || (upper != lower && foundAt(upper));
}
