#include "qt_message_boxes.hpp"
#include "window_fonts.hpp"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>

namespace velkor::app {

std::unique_ptr<QMessageBox> MakeMessageBox(const std::string& text, const std::string& caption,
                                            BoxIcon icon, QWidget* owner) {
    QMessageBox::Icon qicon = QMessageBox::Information;
    switch (icon) {
    case BoxIcon::Error:
        qicon = QMessageBox::Critical;
        break;
    case BoxIcon::Warning:
        qicon = QMessageBox::Warning;
        break;
    case BoxIcon::Information:
        qicon = QMessageBox::Information;
        break;
    }
    const QString title = QString::fromStdString(caption);
    auto box = std::make_unique<QMessageBox>(qicon, title, QString::fromStdString(text),
                                             QMessageBox::Ok, owner);
    if (owner == nullptr)
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
    // Boxes such as "載入Bin檔失敗!" are Chinese: the window's faces for it.
    box->setFont(WithChineseFaces(box->font()));
    // The title bar's font is the window manager's; a bold one of the application's size is
    // a fair guess. QMessageBox sizes itself from its layout, so the width goes in there.
    QFont titleFont = QApplication::font("QWorkspaceTitleBar");
    titleFont.setBold(true);
    const int width = QFontMetrics(titleFont).horizontalAdvance(title) + kTitleBarReserve;
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    return box;
}

void QtMessageBoxSink::ShowOwnedBox(QWidget* owner, const std::string& text,
                                    const std::string& caption, BoxIcon icon) {
    MakeMessageBox(text, caption, icon, owner)->exec();
}

}  // namespace velkor::app
