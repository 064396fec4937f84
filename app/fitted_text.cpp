/*
 * Keeps captions inside their design bounds by lowering the font's pixel size until the text fits.
 * Each caption change ends in Fit, which starts again from the requested size, not the current
 * one, so a shorter caption gets its larger size back. After a change of font family the caption
 * has to be set again to be refitted.
 */
#include "fitted_text.hpp"

#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace velkor::app {
namespace {

constexpr int kSmallestPixelSize = 8;
constexpr int kTextMargin = 2;

// Goes down one pixel at a time, so the first size that fits is the largest. The smallest size is
// returned untested: text may still be too wide at 8, and a request below 8 also gives 8.
template <typename Fits>
int LargestFitting(QFont font, int requested, Fits fits) {
    for (int px = requested; px > kSmallestPixelSize; --px) {
        font.setPixelSize(px);
        if (fits(QFontMetrics(font)))
            return px;
    }
    return kSmallestPixelSize;
}

}  // namespace

TStaticText::TStaticText(QWidget* parent, const QRect& bounds, const QString& caption,
                         int pixelSize, bool bold, int maxRight)
    : QLabel(parent), bounds_(bounds), requested_(pixelSize), maxRight_(maxRight) {
    QFont f = font();
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    setFont(f);
    setAutoFillBackground(true);
    setAlignment(maxRight_ == 0 ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
    setWordWrap(maxRight_ == 0);
    setTextFormat(Qt::PlainText);
    setGeometry(bounds);
    SetCaption(caption);
}

void TStaticText::SetCaption(const QString& caption) {
    setText(caption);
    Fit();
}

void TStaticText::SetMaxRight(int maxRight) {
    if (maxRight_ == 0)
        return;
    maxRight_ = maxRight;
    Fit();
}

void TStaticText::SetColor(const QColor& background) {
    QPalette p = palette();
    p.setColor(QPalette::Window, background);
    setPalette(p);
}

void TStaticText::SetFontColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
}

QColor TStaticText::Color() const { return palette().color(QPalette::Window); }
QColor TStaticText::FontColor() const { return palette().color(QPalette::WindowText); }

void TStaticText::Fit() {
    QFont f = font();
    const QString t = text();
    if (maxRight_ == 0) {
        // AutoSize off: the bounds stay; the wrapped text must fit inside the frame.
        const QRect room =
            QRect(QPoint(0, 0), size())
                .adjusted(2 * kTextMargin, kTextMargin, -2 * kTextMargin, -kTextMargin);
        // A 698 by 130 label leaves 690 by 126 for the text. Width is tested too, because a single
        // word wider than the room cannot be wrapped.
        const int px = LargestFitting(f, requested_, [&](const QFontMetrics& fm) {
            const QRect need = fm.boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap, t);
            return need.height() <= room.height() && need.width() <= room.width();
        });
        f.setPixelSize(px);
        setFont(f);
        return;
    }
    // Left 18, width 83 and maxRight 107 give a room of 89; left 109, width 638 and maxRight 731
    // give 638, not 622. The max also keeps the clamp below valid, whose lower bound must not
    // exceed its upper one.
    const int room = std::max(bounds_.width(), maxRight_ - bounds_.left());
    const int px = LargestFitting(f, requested_, [&](const QFontMetrics& fm) {
        return fm.horizontalAdvance(t) + 2 * kTextMargin <= room;
    });
    f.setPixelSize(px);
    setFont(f);
    const int natural = QFontMetrics(f).horizontalAdvance(t) + 2 * kTextMargin;
    resize(std::clamp(natural, bounds_.width(), room), bounds_.height());
}

TCheckBox::TCheckBox(QWidget* parent, const QRect& bounds, const QString& caption, int pixelSize)
    : QCheckBox(parent), requested_(pixelSize) {
    QFont f = font();
    f.setPixelSize(pixelSize);
    setFont(f);
    setGeometry(bounds);
    SetCaption(caption);
}

void TCheckBox::SetCaption(const QString& caption) {
    setText(caption);
    Fit();
}

void TCheckBox::Fit() {
    QStyleOptionButton option;
    option.initFrom(this);
    const int box = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this) +
                    style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
    // The check box keeps its width, so only the font gives way.
    const int room = width() - box - kTextMargin;
    const QString t = text();
    QFont f = font();
    f.setPixelSize(LargestFitting(
        f, requested_, [&](const QFontMetrics& fm) { return fm.horizontalAdvance(t) <= room; }));
    setFont(f);
}

}  // namespace velkor::app
