#pragma once
// Texts that keep to their design bounds whatever font the machine falls back to: a static text
// grows (AutoSize) up to the next control's edge and beyond that takes a smaller pixel size;
// the status area wraps and shrinks; a check box shrinks its caption to the room beside its box.
#include <QCheckBox>
#include <QLabel>

namespace velkor::app {

class TStaticText : public QLabel {
public:
    // bounds: design left, top, width, height. maxRight: where AutoSize must stop (the next
    // control's left edge); 0 for AutoSize off (the text wraps inside the bounds).
    TStaticText(QWidget* parent, const QRect& bounds, const QString& caption, int pixelSize,
                bool bold, int maxRight);

    void SetCaption(const QString& caption);
    QString Caption() const { return text(); }
    void SetColor(const QColor& background);
    void SetFontColor(const QColor& color);
    QColor Color() const;
    QColor FontColor() const;
    // Width of the room the design leaves (used when the panel grows).
    void SetMaxRight(int maxRight);
    // The pixel size the caption is drawn with after fitting.
    int FittedPixelSize() const { return font().pixelSize(); }

private:
    void Fit();
    QRect bounds_;
    int requested_;
    int maxRight_;
};

class TCheckBox : public QCheckBox {
public:
    TCheckBox(QWidget* parent, const QRect& bounds, const QString& caption, int pixelSize);
    void SetCaption(const QString& caption);
    int FittedPixelSize() const { return font().pixelSize(); }

private:
    void Fit();
    int requested_;
};

}  // namespace velkor::app
