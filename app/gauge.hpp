#pragma once
// A horizontal bar gauge drawn as the described one: the empty part in Color, the filled part
// in ForeColor, the percentage in the middle.
#include <QColor>
#include <QWidget>

namespace velkor::app {

class TGauge : public QWidget {
public:
    explicit TGauge(QWidget* parent = nullptr);

    qint64 MinValue() const { return min_; }
    qint64 MaxValue() const { return max_; }
    qint64 Progress() const { return progress_; }
    void SetMinValue(qint64 v);
    void SetMaxValue(qint64 v);
    void SetProgress(qint64 v);
    // Whole percent done, as the bar shows it.
    int PercentDone() const;

    QColor Color = Qt::red;
    QColor ForeColor = Qt::green;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qint64 min_ = 0;
    qint64 max_ = 100;
    qint64 progress_ = 0;
};

}  // namespace velkor::app
