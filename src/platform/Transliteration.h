#pragma once

#include <QString>

namespace platform {

namespace Transliteration {
// Mandarin (Han characters) written in Latin letters with tone marks, one syllable per character,
// syllables separated by spaces; other text passes through. Empty when the transform is missing.
QString mandarinToLatin(const QString &text);
// Removes combining marks (tone marks and other accents): "zhōng" becomes "zhong".
QString stripCombiningMarks(const QString &text);
} // namespace Transliteration

} // namespace platform
