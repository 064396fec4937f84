#include "window_fonts.hpp"

#include <QFontInfo>

namespace velkor::app {
namespace {

// Traditional first: the window's texts are Traditional Chinese. Debian's fonts-noto-cjk and
// fonts-wqy-zenhei (the package recommends one), then what Windows and macOS carry.
const char* const kChineseFaces[] = {
    "Noto Sans CJK TC",   "Noto Sans TC",       "WenQuanYi Zen Hei", "WenQuanYi Micro Hei",
    "Microsoft JhengHei", "PingFang TC",        "Noto Sans CJK SC",  "Noto Sans SC",
    "Source Han Sans TW", "Source Han Sans CN",
};

}  // namespace

QStringList WindowFamilies(const QString& face) {
    QStringList families{face};
    const QString drawnWith = QFontInfo(QFont(face)).family();
    if (!drawnWith.isEmpty() && !families.contains(drawnWith))
        families << drawnWith;
    for (const char* chinese : kChineseFaces)
        if (!families.contains(QLatin1String(chinese)))
            families << QString::fromLatin1(chinese);
    return families;
}

QFont WithChineseFaces(QFont font) {
    font.setFamilies(WindowFamilies(font.family()));
    return font;
}

}  // namespace velkor::app
