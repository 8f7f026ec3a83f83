#include "LabelTexts.h"

#include "orvada/document/geometry/GeometryChunk.h"

#include <algorithm>
#include <vector>

namespace orvada {

namespace {

    // Bidirectional marks that open a level, and the one that closes it.
    enum class Bidi { None, OpensEmbedding, OpensIsolate, ClosesEmbedding, ClosesIsolate };

    Bidi bidiOf(char32_t c)
    {
        switch (c) {
        case 0x202a: // LRE
        case 0x202b: // RLE
        case 0x202d: // LRO
        case 0x202e: // RLO
            return Bidi::OpensEmbedding;
        case 0x202c: // PDF
            return Bidi::ClosesEmbedding;
        case 0x2066: // LRI
        case 0x2067: // RLI
        case 0x2068: // FSI
            return Bidi::OpensIsolate;
        case 0x2069: // PDI
            return Bidi::ClosesIsolate;
        default:
            return Bidi::None;
        }
    }

} // namespace

QString cleanedLabel(const QString &text, bool *cut)
{
    if (cut)
        *cut = false;
    QString out;
    out.reserve(std::min(text.size(), 2 * MaxLabelCharacters));
    // The marks open, innermost last: a closer closes the innermost of its kind, as the
    // bidirectional algorithm matches them, and only where it is open.
    std::vector<Bidi> open;
    qsizetype characters = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        qsizetype units = 1;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            units = 2;
        }
        if (++characters > MaxLabelCharacters) {
            if (cut)
                *cut = true;
            break;
        }
        const QChar::Category category = QChar::category(c);
        const bool lone = units == 1 && QChar::isSurrogate(c);
        if (category == QChar::Other_Control || lone || c == 0x2028 || c == 0x2029) {
            i += units - 1;
            continue;
        }
        switch (bidiOf(c)) {
        case Bidi::OpensEmbedding:
        case Bidi::OpensIsolate:
            open.push_back(bidiOf(c));
            break;
        case Bidi::ClosesEmbedding:
            // An embedding closes within its isolate only.
            if (open.empty() || open.back() != Bidi::OpensEmbedding) {
                i += units - 1;
                continue;
            }
            open.pop_back();
            break;
        case Bidi::ClosesIsolate: {
            // Closes the innermost isolate, and the embeddings inside it with it.
            auto at = std::find(open.rbegin(), open.rend(), Bidi::OpensIsolate);
            if (at == open.rend()) {
                i += units - 1;
                continue;
            }
            open.erase(std::prev(at.base()), open.end());
            break;
        }
        case Bidi::None:
            break;
        }
        out.append(text.mid(i, units));
        i += units - 1;
    }
    while (!open.empty()) {
        out.append(QChar(open.back() == Bidi::OpensIsolate ? 0x2069 : 0x202c));
        open.pop_back();
    }
    if (out.trimmed().isEmpty())
        return {};
    return out;
}

void addLabel(GeometryChunk &chunk, const QString &text)
{
    bool cut = false;
    const QString clean = cleanedLabel(text, &cut);
    if (cut)
        ++chunk.labelsCut;
    const auto *begin = reinterpret_cast<const char16_t *>(clean.utf16());
    chunk.labelChars.insert(chunk.labelChars.end(), begin, begin + clean.size());
    chunk.labelEnd.push_back(std::uint32_t(chunk.labelChars.size()));
}

} // namespace orvada
