#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QTimeZone>

#include <optional>

// String helpers shared by all screens. They keep no state and may be used from any thread.
struct ZDRStringHelper
{
    // MD5 of the text's UTF-8 bytes up to the first zero byte, as 32 lower-case hex digits / 16 bytes.
    static QString stringToMD5(const QString &text);
    static QByteArray stringFromMD5(const QString &text);

    // Percent-encodes UTF-8; only ASCII letters, digits and "-._~" stay as they are ("%2F", upper case).
    static QString URLEncodedString(const QString &text);
    // Decodes every percent escape as UTF-8; nothing when an escape is malformed or the bytes are no
    // UTF-8. A "+" stays a "+".
    static std::optional<QString> URLDecodedString(const QString &text);

    // True when the whole text matches the pattern; an invalid pattern matches nothing.
    static bool regexVerify(const QString &text, const QString &pattern);

    // Mandarin in Latin letters without tone marks or spaces: "中国" gives "zhongguo".
    static QString transformChineseCharacterToPinYin(const QString &text);

    // "yyyy-MM-dd HH:mm:ss" local time (one-digit months and days accepted) as decimal epoch
    // seconds; "0" when the text is no such time.
    static QString timeStringToTimeStamp(const QString &text);
    static QString timeStringToTimeStamp(const QString &text, const QTimeZone &zone);

    // Whether `needle` (ASCII) occurs in the bytes. The search runs memchr for the needle's
    // character at `anchor` (both cases when case-insensitive), so a character that is rare in the
    // text makes it skip through long texts quickly.
    static bool containsAnchored(QByteArrayView text, QByteArrayView needle, qsizetype anchor,
                                 Qt::CaseSensitivity cs = Qt::CaseSensitive);
};
