/*
 * Turns a label's text into glyphs placed on a baseline at one reference size, and keeps the
 * results for reuse. A request looks in the cache by face and text; on a miss the text is laid out
 * with no lock held, then stored unless another thread stored it first. Runs hold font names
 * instead of font objects, so a drawing thread rebuilds each face through rawFont. Outlines are
 * made later from those runs, at the first call for them.
 */
#include "ShapedText.h"

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <atomic>

namespace orvada {

namespace {

    QFont fontOf(const LabelFace &face)
    {
        QFont font(face.family.isEmpty() ? QStringLiteral("Sans Serif") : face.family);
        font.setStyleHint(QFont::SansSerif, QFont::PreferOutline);
        font.setPixelSize(int(ShapedText::ReferenceSize));
        font.setBold(face.bold);
        font.setItalic(face.italic);
        // Metrics of the outlines, not of a screen's grid: the same on every device.
        font.setHintingPreference(QFont::PreferNoHinting);
        return font;
    }

    // The texts kept, at most: past this many characters the cache starts over.
    constexpr qsizetype CacheCharacters = qsizetype(8) << 20;

} // namespace

// Null for an empty text, a layout without a line, or a result with no glyphs or no positive
// width; a text that is returned has at least one glyph.
std::shared_ptr<const ShapedText> shapeText(const QString &text, const LabelFace &face)
{
    if (text.isEmpty())
        return nullptr;
    auto shaped = std::make_shared<ShapedText>();
    QTextLayout layout(text, fontOf(face));
    QTextOption option;
    option.setUseDesignMetrics(true);
    option.setWrapMode(QTextOption::NoWrap);
    // Each label in the direction of its own first strong letter.
    option.setTextDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    layout.setTextOption(option);
    // Keeps the shaping after endLayout, because the metrics and glyph runs are read after it.
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return nullptr;
    }
    line.setLineWidth(1e9);
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    // The line stands at y 0, so its ascent is the baseline's y; subtracting it gives glyphs on
    // the baseline a y of 0.
    const double baseline = line.ascent();
    shaped->ascent = line.ascent();
    shaped->descent = line.descent();
    shaped->width = line.naturalTextWidth();
    // A right-to-left line is aligned to the right of its width: its glyphs start at its left.
    const double left = line.naturalTextRect().left();
    for (const QGlyphRun &run : line.glyphRuns()) {
        ShapedText::Run r;
        // The face by name alone: this thread's engine stays with this thread.
        const QRawFont raw = run.rawFont();
        // Fallback can split a text into runs of several fonts, so this is the name of the font
        // used, which may differ from the family asked for.
        r.face = { raw.familyName(), raw.weight(), raw.style() != QFont::StyleNormal };
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        r.glyphs.assign(glyphs.begin(), glyphs.end());
        r.positions.reserve(std::size_t(positions.size()));
        for (const QPointF &p : positions)
            r.positions.push_back(QPointF(p.x() - left, p.y() - baseline));
        shaped->runs.push_back(std::move(r));
    }
    // Visual order, and each glyph's advance to the next origin.
    for (std::size_t r = 0; r < shaped->runs.size(); ++r) {
        const ShapedText::Run &run = shaped->runs[r];
        for (std::size_t i = 0; i < run.glyphs.size(); ++i)
            shaped->glyphs.push_back(
                { int(r), int(i), run.positions[i].x(), 0, run.positions[i].y() });
    }
    // Stable, so glyphs with the same x keep their runs' order. Origins 0, 60, 60 and a width of
    // 100 give the advances 60, 0 and 40.
    std::stable_sort(shaped->glyphs.begin(), shaped->glyphs.end(),
        [](const ShapedText::Glyph &a, const ShapedText::Glyph &b) { return a.x < b.x; });
    for (std::size_t i = 0; i < shaped->glyphs.size(); ++i) {
        const double next = i + 1 < shaped->glyphs.size() ? shaped->glyphs[i + 1].x : shaped->width;
        shaped->glyphs[i].advance = std::max(0.0, next - shaped->glyphs[i].x);
    }
    if (shaped->glyphs.empty() || !(shaped->width > 0))
        return nullptr;
    return shaped;
}

QRawFont ShapedText::rawFont(const Face &face)
{
    QFont font(face.family);
    font.setPixelSize(int(ReferenceSize));
    font.setWeight(QFont::Weight(face.weight));
    font.setItalic(face.italic);
    font.setHintingPreference(QFont::PreferNoHinting);
    // Glyph indexes mean something just in the font they came from, so no other font may be merged
    // in.
    font.setStyleStrategy(QFont::NoFontMerging);
    return QRawFont::fromFont(font);
}

const ShapedText::Outlines &ShapedText::outlines(
    const std::function<const QRawFont &(const Face &)> &faceOf) const
{
    // Threads that arrive meanwhile wait here; afterwards the outlines don't change, so the
    // reference can be read without a lock while this object lives.
    std::call_once(m_outlined, [&] {
        Outlines o;
        o.glyphs.reserve(glyphs.size());
        for (const Glyph &g : glyphs) {
            const Run &run = runs[std::size_t(g.run)];
            o.glyphs.push_back(faceOf(run.face).pathForGlyph(run.glyphs[std::size_t(g.index)]));
            o.whole.addPath(o.glyphs.back().translated(g.x, g.dy));
        }
        m_outlines = std::move(o);
    });
    return m_outlines;
}

struct ShapedTextCache::Impl
{
    mutable std::mutex mutex;
    QHash<QString, std::shared_ptr<const ShapedText>> texts; // by face's name and text
    qsizetype characters = 0;
    std::atomic<std::size_t> shapings { 0 };

    // Bold "Serif" with the text "Lake" gives "Serifb-", a separator, then "Lake". Size is left
    // out, as shaping happens at one size.
    static QString keyOf(QStringView text, const LabelFace &face)
    {
        QString key;
        key.reserve(face.family.size() + text.size() + 4);
        key += face.family;
        key += QChar(face.bold ? u'b' : u'-');
        key += QChar(face.italic ? u'i' : u'-');
        key += QChar(0x1f);
        key += text;
        return key;
    }
};

ShapedTextCache::ShapedTextCache() : d(std::make_unique<Impl>()) { }
ShapedTextCache::~ShapedTextCache() = default;

ShapedTextCache &ShapedTextCache::shared()
{
    static ShapedTextCache cache;
    return cache;
}

std::shared_ptr<const ShapedText> ShapedTextCache::find(
    QStringView text, const LabelFace &face) const
{
    const QString key = Impl::keyOf(text, face);
    const std::lock_guard lock(d->mutex);
    // Null when the text isn't kept, and also when it is kept as one that gave no glyphs.
    return d->texts.value(key);
}

std::shared_ptr<const ShapedText> ShapedTextCache::shaped(QStringView text, const LabelFace &face)
{
    if (text.isEmpty())
        return nullptr;
    const QString key = Impl::keyOf(text, face);
    {
        const std::lock_guard lock(d->mutex);
        const auto at = d->texts.constFind(key);
        if (at != d->texts.constEnd())
            return *at;
    }
    // Shaped with no lock held, so that threads shape at once; two that shape the same text
    // keep the first.
    std::shared_ptr<const ShapedText> shaped = shapeText(text.toString(), face);
    ++d->shapings;
    const std::lock_guard lock(d->mutex);
    // The budget counts key characters, the family's included. Clearing drops the cache's own
    // references; a text still held elsewhere lives on.
    if (d->characters + key.size() > CacheCharacters) {
        d->texts.clear();
        d->characters = 0;
    }
    // Looked up again because the lock was released while shaping; a key stored twice would also
    // be counted twice.
    const auto at = d->texts.constFind(key);
    if (at != d->texts.constEnd())
        return *at;
    // A null result is stored too, so a text with nothing to draw isn't shaped again at the next
    // request.
    d->texts.insert(key, shaped);
    d->characters += key.size();
    return shaped;
}

std::size_t ShapedTextCache::shapings() const { return d->shapings.load(); }

void ShapedTextCache::clear()
{
    const std::lock_guard lock(d->mutex);
    d->texts.clear();
    d->characters = 0;
}

} // namespace orvada
