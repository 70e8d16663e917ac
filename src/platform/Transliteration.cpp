/*
 * Runs text through ICU transliterators: each public function builds its transform once, on first
 * call, and keeps it for the process, and apply() transforms a copy of the text under that
 * transform's lock. A transform ICU fails to build stays empty, and every call through it then
 * returns empty text.
 */
#include "platform/Transliteration.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

namespace platform::Transliteration {

namespace {

// ICU transliterators are not thread-safe; each transform is built once and used under a lock.
struct Transform
{
    std::unique_ptr<icu::Transliterator> impl;
    std::mutex lock;
};

std::unique_ptr<Transform> make(const char *id)
{
    auto t = std::make_unique<Transform>();
    UErrorCode status = U_ZERO_ERROR;
    t->impl.reset(icu::Transliterator::createInstance(icu::UnicodeString::fromUTF8(id), UTRANS_FORWARD, status));
    // The transform is left with a null pointer, which apply() treats as its empty-result case.
    if (U_FAILURE(status))
        t->impl.reset();
    return t;
}

QString apply(Transform &t, const QString &text)
{
    if (!t.impl)
        return {};
    icu::UnicodeString s(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    {
        std::lock_guard guard(t.lock);
        t.impl->transliterate(s);
    }
    return QString(reinterpret_cast<const QChar *>(s.getBuffer()), s.length());
}

} // namespace

QString mandarinToLatin(const QString &text)
{
    static const std::unique_ptr<Transform> han = make("Han-Latin");
    return text.isEmpty() ? QString() : apply(*han, text);
}

QString stripCombiningMarks(const QString &text)
{
    // Decomposes to NFD so accents become separate marks, removes those marks, then recomposes;
    // "é" becomes "e".
    static const std::unique_ptr<Transform> marks = make("NFD; [:Nonspacing Mark:] Remove; NFC");
    return text.isEmpty() ? QString() : apply(*marks, text);
}

} // namespace platform::Transliteration
