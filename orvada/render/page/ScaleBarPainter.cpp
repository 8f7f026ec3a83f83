/*
 * Turns a ground distance measured at the frame's centre into a bar of a round length. The
 * measurement becomes metres per page unit, then metres per painter unit, and niceBelow picks the
 * largest round distance that fits the room. That distance is turned back into a length, so the
 * bar may be shorter than its room.
 */
#include "ScaleBarPainter.h"

#include "PagePass.h"
#include "orvada/render/Geodesy.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <optional>

namespace orvada {

namespace {

    struct DistanceUnitInfo
    {
        double metres;
        const char *symbol;
    };

    DistanceUnitInfo unitInfo(DistanceUnit unit)
    {
        switch (unit) {
        case DistanceUnit::Metres:
            return { 1, "m" };
        case DistanceUnit::Kilometres:
            return { 1000, "km" };
        case DistanceUnit::Miles:
            return { 1609.344, "mi" };
        case DistanceUnit::Feet:
            return { 0.3048, "ft" };
        }
        return { 1, "m" };
    }

    // The largest of 1, 2 and 5 times a power of ten that is at most value.
    double niceBelow(double value)
    {
        // For 370 the power is 100 and f is 3.7, so the result is 200. The logarithm needs a value
        // above zero.
        const double power = std::pow(10.0, std::floor(std::log10(value)));
        const double f = value / power;
        return (f >= 5 ? 5 : f >= 2 ? 2 : 1) * power;
    }

    QString formatDistance(double value)
    {
        // Without decimals a distance such as 0.2 would read 0, so below 1 three significant
        // digits are used.
        return value >= 1 ? QString::number(value, 'f', 0) : QString::number(value, 'g', 3);
    }

} // namespace

void paintScaleBar(
    PagePass &pass, const ScaleBarStyle &style, const FrameSnapshot *frame, const QRectF &place)
{
    QPainter &p = pass.painter;
    const QFont font = fontOf(pass, {}, style.fontSize);
    p.save();
    p.setClipRect(place.adjusted(-pass.ui, -pass.ui, pass.ui, pass.ui), Qt::IntersectClip);
    p.setFont(font);
    p.setPen(style.color);
    std::optional<double> metresPerPageUnit;
    if (frame && frame->place.width() > 0) {
        // Measured along a short line through the frame's centre, where the reader looks.
        const ExtentRect extent = shownExtent(*frame);
        const double half = extent.width() / 20;
        const auto metres = groundDistance(frame->map.crs, extent.centerX() - half,
            extent.centerY(), extent.centerX() + half, extent.centerY());
        // Metres per map unit times map units per page unit: 5000 m along 5000 units, in an extent
        // 50000 wide shown 200 wide, give 250.
        if (metres && *metres > 0)
            metresPerPageUnit = *metres / (2 * half) * extent.width() / frame->place.width();
    }
    const double textHeight = QFontMetricsF(font, p.device()).height();
    if (!metresPerPageUnit) {
        p.drawText(place, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Scale unknown"));
        p.restore();
        return;
    }
    const DistanceUnitInfo unit = unitInfo(style.unit);
    const QString symbol = QString::fromLatin1(unit.symbol);
    // Room for the last label beyond the bar's end.
    const double labelRoom
        = QFontMetricsF(font, p.device()).horizontalAdvance(QStringLiteral("00000 ") + symbol) / 2;
    // The floor of 1 keeps the value given to niceBelow above zero when place is narrower than the
    // label.
    const double maxLength = std::max(1.0, place.width() - labelRoom - 2 * pass.ui);
    const double metresPerDevice = *metresPerPageUnit / pass.pixelsPerUnit;
    // With 125 m per painter unit and room for 300, 37.5 km would fit; niceBelow makes it 20 km,
    // and the length is 160.
    const double distance = niceBelow(maxLength * metresPerDevice / unit.metres);
    const double length = distance * unit.metres / metresPerDevice;
    const double barHeight = std::max(2 * pass.ui,
        std::min(place.height() - textHeight, 0.5 * style.fontSize * pass.pixelsPerPoint));
    // Starts half a digit in, so that the 0 centred on the bar's start stays inside the clip.
    const double x0 = place.left() + pass.ui
        + QFontMetricsF(font, p.device()).horizontalAdvance(QStringLiteral("0")) / 2;
    // Bar and labels are centred in height as one block, or start at the top when place is too low
    // for both.
    const double barTop
        = place.top() + std::max(0.0, (place.height() - textHeight - barHeight) / 2);
    const int segments = 4;
    p.setPen(QPen(style.color, std::max(pass.ui * 0.5, 0.5 * pass.pixelsPerPoint)));
    for (int i = 0; i < segments; ++i) {
        const QRectF segment(x0 + length * i / segments, barTop, length / segments, barHeight);
        p.setBrush(i % 2 == 0 ? QBrush(style.color) : QBrush(Qt::white));
        p.drawRect(segment);
    }
    const double labelTop = barTop + barHeight;
    const double w = labelRoom * 2;
    p.drawText(QRectF(x0 - w / 2, labelTop, w, textHeight), Qt::AlignHCenter | Qt::AlignTop,
        QStringLiteral("0"));
    p.drawText(QRectF(x0 + length - w / 2, labelTop, w, textHeight),
        Qt::AlignHCenter | Qt::AlignTop, formatDistance(distance) + ' ' + symbol);
    p.restore();
}

} // namespace orvada
