// The window's Chinese texts (the "載入Bin檔失敗!" box, an Origin from the settings) are drawn by
// faces the window asks for, glyph by glyph, not by whatever face the system's fallback finds
// (on many machines a Japanese or Simplified Chinese one, or none).
#include <QFontDatabase>
#include <QGlyphRun>
#include <QLabel>
#include <QMessageBox>
#include <QRawFont>
#include <QTextLayout>

#include "qt_message_boxes.hpp"
#include "window_fixture.hpp"

namespace velkor::app::testing {
namespace {

// A machine with some font for Traditional Chinese; the window cannot draw these texts on
// another.
bool HasChineseFont() {
    return !QFontDatabase::families(QFontDatabase::TraditionalChinese).isEmpty();
}

// How `font` draws the Han characters of `text`: the faces that draw them, and how many have
// no glyph (glyph 0) in the face that draws them.
struct Drawn {
    QStringList faces;
    int missing = 0;
};
Drawn DrawHan(const QFont& font, const QString& text) {
    QString han;
    for (const QChar c : text)
        if (c.script() == QChar::Script_Han)
            han += c;
    QTextLayout layout(han, font);
    layout.beginLayout();
    layout.createLine().setLineWidth(100000);
    layout.endLayout();
    Drawn drawn;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QString face = run.rawFont().familyName();
        if (!drawn.faces.contains(face))
            drawn.faces << face;
        for (const quint32 glyph : run.glyphIndexes())
            drawn.missing += glyph == 0 ? 1 : 0;
    }
    return drawn;
}

const char* const kBoxText = "載入Bin檔失敗!";
const char* const kChineseOrigin = "威克爾擴充座 產地台灣";

TEST_F(WindowTest, ChineseTextsAreDrawnByFacesTheWindowAsksFor) {
    if (!HasChineseFont())
        GTEST_SKIP() << "no font for Traditional Chinese on this machine (fonts-wqy-zenhei or "
                        "fonts-noto-cjk has one)";
    WriteSettings({{{"LAYOUT", "Origin"}, kChineseOrigin}});
    TForm1& form = Start();
    ASSERT_EQ(form.sstPcb->Caption(), QString::fromUtf8(kChineseOrigin));

    const QString box = QString::fromUtf8(kBoxText);
    const QString origin = QString::fromUtf8(kChineseOrigin);
    const auto shown = MakeMessageBox(kBoxText, "WARNING", BoxIcon::Warning);
    const auto* boxLabel = shown->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(boxLabel, nullptr);
    ASSERT_EQ(boxLabel->text(), box);

    const struct {
        const char* what;
        QFont font;
        QString text;
    } cases[] = {
        {"the box's text", boxLabel->font(), box},
        {"the Origin", form.sstPcb->font(), origin},
        {"the window's own font", form.font(), box},
        {"the message list", form.Memo1->font(), box},
        {"the status area", form.sttStatusBar->font(), box},
    };
    for (const auto& c : cases) {
        const Drawn drawn = DrawHan(c.font, c.text);
        const QString asked = c.font.families().join(", ");
        EXPECT_EQ(drawn.missing, 0)
            << c.what << ": drawn by " << drawn.faces.join(", ").toStdString();
        ASSERT_FALSE(drawn.faces.isEmpty()) << c.what;
        for (const QString& face : drawn.faces)
            EXPECT_TRUE(c.font.families().contains(face))
                << c.what << ": drawn by " << face.toStdString()
                << ", which the window does not ask for (" << asked.toStdString() << ")";
    }
}

}  // namespace
}  // namespace velkor::app::testing
