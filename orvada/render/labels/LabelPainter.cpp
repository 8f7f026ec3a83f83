#include "LabelPainter.h"

#include "LabelPlacer.h"

#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <cmath>
#include <numbers>

namespace orvada {

namespace {

    // The faces one call draws with, taken from this thread's font engines: an engine is not
    // to be used by two threads at once, and every render worker draws labels.
    class Faces
    {
    public:
        const QRawFont &of(const ShapedText::Face &face)
        {
            for (const auto &[f, raw] : m_faces) {
                if (f == face)
                    return raw;
            }
            m_faces.emplace_back(face, ShapedText::rawFont(face));
            return m_faces.back().second;
        }

    private:
        std::vector<std::pair<ShapedText::Face, QRawFont>> m_faces;
    };

    QGlyphRun glyphRunOf(const ShapedText::Run &run, Faces &faces)
    {
        QGlyphRun g;
        g.setRawFont(faces.of(run.face));
        g.setGlyphIndexes(QList<quint32>(run.glyphs.begin(), run.glyphs.end()));
        g.setPositions(QList<QPointF>(run.positions.begin(), run.positions.end()));
        return g;
    }

    QGlyphRun oneGlyph(const ShapedText &text, const ShapedText::Glyph &glyph, Faces &faces)
    {
        const ShapedText::Run &run = text.runs[std::size_t(glyph.run)];
        QGlyphRun g;
        g.setRawFont(faces.of(run.face));
        g.setGlyphIndexes({ run.glyphs[std::size_t(glyph.index)] });
        g.setPositions({ QPointF(0, glyph.dy) });
        return g;
    }

    // A path of this thread's own, element by element: a painter caches what it makes of a
    // path inside the path's shared data, which two threads drawing one path would both write.
    QPainterPath ownCopy(const QPainterPath &path)
    {
        QPainterPath copy;
        copy.setFillRule(path.fillRule());
        copy.reserve(path.elementCount());
        for (int i = 0; i < path.elementCount(); ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            switch (e.type) {
            case QPainterPath::MoveToElement:
                copy.moveTo(e);
                break;
            case QPainterPath::LineToElement:
                copy.lineTo(e);
                break;
            case QPainterPath::CurveToElement:
                if (i + 2 < path.elementCount()) {
                    copy.cubicTo(e, path.elementAt(i + 1), path.elementAt(i + 2));
                    i += 2;
                }
                break;
            case QPainterPath::CurveToDataElement:
                break;
            }
        }
        return copy;
    }

} // namespace

void paintLabels(QPainter &painter, const LabelPlacement &placement, QPointF origin,
    double unitsPerPoint, const QRectF &clip)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const QTransform base = painter.transform();
    Faces faces;
    const auto facesOf
        = [&faces](const ShapedText::Face &face) -> const QRawFont & { return faces.of(face); };
    for (const PlacedLabel &label : placement.labels) {
        const QRectF box(
            origin + label.box.topLeft() * unitsPerPoint, label.box.size() * unitsPerPoint);
        if (!box.intersects(clip))
            continue;
        const LabelStyle &style = placement.styles[std::size_t(label.style)];
        const ShapedText &text = *label.text;
        // Painter units per unit of the shaped text.
        const double k = unitsPerPoint * label.scale;
        const bool halo = style.haloWidth > 0 && style.halo.alpha() > 0;
        // The halo reaches haloWidth points beyond the glyphs' outlines: a pen twice as wide.
        const QPen haloPen(style.halo, 2 * style.haloWidth / label.scale, Qt::SolidLine,
            Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(style.color);
        if (label.glyphs.empty()) {
            QTransform t = base;
            t.translate(origin.x() + label.origin.x() * unitsPerPoint,
                origin.y() + label.origin.y() * unitsPerPoint);
            t.scale(k, k);
            painter.setTransform(t);
            if (halo) {
                painter.strokePath(ownCopy(text.outlines(facesOf).whole), haloPen);
            }
            painter.setPen(style.color);
            for (const ShapedText::Run &run : text.runs)
                painter.drawGlyphRun(QPointF(0, 0), glyphRunOf(run, faces));
            continue;
        }
        // Along a line: every halo of the label first, so that no glyph's halo covers its
        // neighbour's ink.
        for (int pass = halo ? 0 : 1; pass < 2; ++pass) {
            for (std::size_t i = 0; i < label.glyphs.size() && i < text.glyphs.size(); ++i) {
                const PlacedLabel::GlyphPlace &g = label.glyphs[i];
                QTransform t = base;
                t.translate(origin.x() + g.origin.x() * unitsPerPoint,
                    origin.y() + g.origin.y() * unitsPerPoint);
                t.rotate(g.angle * 180 / std::numbers::pi);
                t.scale(k, k);
                painter.setTransform(t);
                if (pass == 0) {
                    painter.strokePath(
                        ownCopy(text.outlines(facesOf).glyphs[i]).translated(0, text.glyphs[i].dy),
                        haloPen);
                } else {
                    painter.setPen(style.color);
                    painter.drawGlyphRun(QPointF(0, 0), oneGlyph(text, text.glyphs[i], faces));
                }
            }
        }
    }
    painter.restore();
}

} // namespace orvada
