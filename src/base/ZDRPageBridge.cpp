#include "base/ZDRPageBridge.h"

#include "base/util/ZDRJson.h"
#include "base/util/ZDRStringHelper.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

bool ZDRPageBridge::isBridgeLink(const QString &absoluteUrlText)
{
    // A case-sensitive prefix test. bridgeCall passes QUrl's text, whose scheme QUrl keeps in
    // lower case.
    return absoluteUrlText.startsWith("client://"_L1);
}

std::optional<ZDRBridgeCall> ZDRPageBridge::bridgeCall(const QUrl &url)
{
    const QString text = url.toString(QUrl::FullyEncoded);
    if (!isBridgeLink(text))
        return std::nullopt;
    ZDRBridgeCall call;
    call.name = url.host();
    // A link over the cap still yields a call, only without parameters.
    if (text.size() <= kMaxLinkChars) {
        // When decoding fails, the parameters stay absent.
        if (const auto decoded = URLDecodedString(text))
            call.params = parseUrlParams(*decoded);
    }
    return call;
}

std::optional<QString> ZDRPageBridge::URLDecodedString(const QString &text)
{
    return ZDRStringHelper::URLDecodedString(text);
}

std::optional<QJsonObject> ZDRPageBridge::parseUrlParams(const QString &decodedUrlText)
{
    // Unicode white space ends the parameters, as in the pages' own link builder.
    static const QRegularExpression kParam(u"param=([\\S]+)"_s,
                                           QRegularExpression::UseUnicodePropertiesOption);
    // The cap is checked again because callers may pass decoded text directly.
    if (decodedUrlText.size() > kMaxLinkChars)
        return std::nullopt;
    const QRegularExpressionMatch m = kParam.match(decodedUrlText);
    if (!m.hasMatch())
        return std::nullopt;
    // Only the capture: a value that itself holds "param=" must reach the screen unchanged.
    return zdr::json::parseObject(m.captured(1).toUtf8());
}

QString ZDRPageBridge::escapeForSingleQuotedString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        // A single pass, so a backslash added by an escape is never escaped twice. Example: it's
        // becomes it\'s. U+2028 and U+2029 end a string literal in older JavaScript, so they are
        // escaped too.
        case u'\\': out += "\\\\"_L1; break;
        case u'\'': out += "\\'"_L1; break;
        case u'\r': out += "\\r"_L1; break;
        case u'\n': out += "\\n"_L1; break;
        case 0x2028: out += "\\u2028"_L1; break;
        case 0x2029: out += "\\u2029"_L1; break;
        default: out += c; break;
        }
    }
    return out;
}

QString ZDRPageBridge::tokenScript(const QString &token)
{
    // An immediately invoked function, run as one expression.
    return "(function(){localStorage.setItem('Authorization', '"_L1
           + escapeForSingleQuotedString(token) + "')}())"_L1;
}
