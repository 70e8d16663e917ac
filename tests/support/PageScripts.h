#pragma once

// Running a page's script from a test and waiting for its answer.

#include <QTest>
#include <QVariant>
#include <QWebEnginePage>

#include <memory>
#include <optional>

// What `script` evaluates to in `page`, or nothing when the page has not answered within
// `timeoutMs`. The answer lives in state shared with the callback: a page that answers after the
// wait has given up must not write into the caller's frame.
inline std::optional<QVariant> runPageScript(QWebEnginePage *page, const QString &script, int timeoutMs)
{
    struct Answer
    {
        QVariant value;
        bool done = false;
    };
    const auto answer = std::make_shared<Answer>();
    page->runJavaScript(script, [answer](const QVariant &v) {
        answer->value = v;
        answer->done = true;
    });
    if (!QTest::qWaitFor([&] { return answer->done; }, timeoutMs))
        return std::nullopt;
    return answer->value;
}
