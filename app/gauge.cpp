/*
 * Paints a progress bar from a stored minimum, maximum and position: the setters only store a
 * value and ask Qt for a repaint, and paintEvent works out the picture from what is stored by
 * then.
 */
#include "gauge.hpp"

#include <QPainter>

#include <algorithm>

namespace velkor::app {

TGauge::TGauge(QWidget* parent) : QWidget(parent) {}

void TGauge::SetMinValue(qint64 v) {
    min_ = v;
    update();
}
void TGauge::SetMaxValue(qint64 v) {
    max_ = v;
    update();
}
void TGauge::SetProgress(qint64 v) {
    progress_ = v;
    update();
}

int TGauge::PercentDone() const {
    const qint64 span = max_ - min_;
    // An empty or reversed range gives 0, and nothing is divided by zero.
    if (span <= 0)
        return 0;
    const qint64 done = std::clamp<qint64>(progress_ - min_, 0, span);
    return static_cast<int>(done * 100 / span);
}

void TGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    p.fillRect(inner, Color);
    const qint64 span = max_ - min_;
    if (span > 0) {
        const qint64 done = std::clamp<qint64>(progress_ - min_, 0, span);
        // Scaled from the range itself, not from the whole percent: 1 of 3 over 300 pixels fills
        // 100, while the text says 33%.
        const int filled = static_cast<int>(done * inner.width() / span);
        p.fillRect(QRect(inner.left(), inner.top(), filled, inner.height()), ForeColor);
    }
    p.setPen(Qt::black);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.drawText(inner, Qt::AlignCenter, QString::number(PercentDone()) + QLatin1Char('%'));
}

}  // namespace velkor::app
