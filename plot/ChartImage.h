// A Qt Charts chart drawn into an image, as the plots' PNG files hold it.
#pragma once

#include <QImage>
#include <QSize>

QT_BEGIN_NAMESPACE
class QChart;
class QGraphicsScene;
QT_END_NAMESPACE

namespace plot {

// Draws the chart, resized to size, antialiased on white. The chart is
// taken: it is deleted with the scene it is drawn in.
QImage ChartImage(QChart* chart, QSize size);

// The scene's area from its origin to size, antialiased on white.
QImage SceneImage(QGraphicsScene& scene, QSize size);

} // namespace plot
