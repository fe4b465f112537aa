// Drawing a chart off screen: through a graphics scene into a QImage.
#include "plot/ChartImage.h"

#include <QGraphicsScene>
#include <QPainter>
#include <QtCharts/QChart>

namespace plot {

QImage ChartImage(QChart* chart, QSize size) {
    QGraphicsScene scene;
    scene.addItem(chart);
    chart->resize(size);
    return SceneImage(scene, size);
}

QImage SceneImage(QGraphicsScene& scene, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    scene.render(&painter, QRectF(QPointF(0, 0), size), QRectF(QPointF(0, 0), size));
    painter.end();
    return image;
}

} // namespace plot
