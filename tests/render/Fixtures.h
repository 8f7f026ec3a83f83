#pragma once

#include "orvada/render/RenderSnapshot.h"
#include "tests/support/StarPolygons.h"

#include <QImage>
#include <QStringList>
#include <QtGlobal>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace orvada::test {

using Ring = std::vector<double>; // x0, y0, x1, y1, ...

Ring box(double x0, double y0, double x1, double y1, bool clockwise = false);

// One feature a call: its polygon parts, each a list of rings (exterior first).

std::shared_ptr<const FeatureData> polygonData(
    const std::vector<std::vector<std::vector<Ring>>> &features);
std::shared_ptr<const FeatureData> lineData(const std::vector<Ring> &lines);
std::shared_ptr<const FeatureData> pointData(const Ring &points);

LayerSnapshot layerOf(std::shared_ptr<const FeatureData> data, QColor fill, double outlineWidth = 0,
    QColor outline = Qt::black);

MapSnapshot mapOf(std::vector<LayerSnapshot> layers, QColor background = Qt::white);

QRgb pixel(const QImage &image, int x, int y);
// The share of pixels whose colour differs from the background by more than tolerance.
int inkCount(const QImage &image, QRgb background, int tolerance = 8);

// Collects the warnings logged to one category while it lives, from any thread.
class LogCapture
{
public:
    explicit LogCapture(const char *category) : m_category(category)
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList warnings() const
    {
        const std::lock_guard lock(m_mutex);
        return m_warnings;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        LogCapture *const current = s_current;
        if (current && context.category && qstrcmp(context.category, current->m_category) == 0
            && type == QtWarningMsg) {
            const std::lock_guard lock(current->m_mutex);
            current->m_warnings << text;
        }
    }
    static inline LogCapture *s_current = nullptr;
    const char *m_category;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QStringList m_warnings;
};

} // namespace orvada::test
