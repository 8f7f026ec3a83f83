#pragma once

#include "orvada/model/Labels.h"

#include <QPainterPath>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <QStringView>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace orvada {

// A label's text shaped once for its font, whatever the size it is drawn at: laid out through
// Qt (HarfBuzz shaping, fontconfig's fallback for scripts the family lacks) at a reference size
// with unhinted, design metrics, so that its advances scale exactly with the size and a label
// measures the same in every output. Immutable once made, shared between threads.
class ShapedText
{
public:
    // The pixel size texts are shaped at: a point of the label's size is this many units over
    // the label's font size.
    static constexpr double ReferenceSize = 128;

    // The face a run's glyphs are of, by name: a font engine belongs to the thread that made
    // it, so each thread that draws a run takes the face from its own (rawFont).
    struct Face
    {
        QString family;
        int weight = 400;
        bool italic = false;
        bool operator==(const Face &) const = default;
    };
    struct Run
    {
        Face face;
        std::vector<quint32> glyphs;
        std::vector<QPointF> positions; // from the text's origin on its baseline, y downward
    };
    // One glyph in visual order (left to right), for labels that follow a line.
    struct Glyph
    {
        int run;
        int index; // within its run
        double x; // its origin along the baseline
        double advance; // to the next glyph's origin, or the text's end
        double dy; // its offset from the baseline (marks)
    };

    std::vector<Run> runs;
    std::vector<Glyph> glyphs;
    double width = 0; // reference units
    double ascent = 0;
    double descent = 0;

    // The run's face at ReferenceSize, from the calling thread's own font engines: any thread.
    static QRawFont rawFont(const Face &face);

    // The glyphs' outlines for halos, each glyph's at its own origin (in visual order) and all
    // of them at their places: made once, by the first thread that draws a halo of the text,
    // from that thread's own faces (faceOf), and kept.
    struct Outlines
    {
        std::vector<QPainterPath> glyphs;
        QPainterPath whole;
    };
    const Outlines &outlines(const std::function<const QRawFont &(const Face &)> &faceOf) const;

private:
    mutable std::once_flag m_outlined;
    mutable Outlines m_outlines;
};

// What a text is shaped with: the style's face, not its size.
struct LabelFace
{
    QString family; // empty: the default sans-serif face
    bool bold = false;
    bool italic = false;
    bool operator==(const LabelFace &) const = default;

    static LabelFace of(const LabelStyle &style)
    {
        return { style.fontFamily, style.bold, style.italic };
    }
};

// Shaped texts kept per text and face between frames, so that a second frame of the same map
// shapes nothing again. Bounded by the characters it holds: past its budget it starts over.
// Thread-safe; any thread.
class ShapedTextCache
{
public:
    static ShapedTextCache &shared();

    // The text shaped (an empty text is never shaped: none).
    std::shared_ptr<const ShapedText> shaped(QStringView text, const LabelFace &face);
    // Whether the text is kept already: a shaping to come costs nothing.
    std::shared_ptr<const ShapedText> find(QStringView text, const LabelFace &face) const;
    // How many texts were shaped since the start, for tests and benchmarks.
    std::size_t shapings() const;
    void clear();

    ShapedTextCache();
    ~ShapedTextCache();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Shapes a text for a face now, without the cache.
std::shared_ptr<const ShapedText> shapeText(const QString &text, const LabelFace &face);

} // namespace orvada
