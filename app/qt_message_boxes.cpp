#include "qt_message_boxes.hpp"

#include <QMessageBox>

namespace velkor::app {

void QtMessageBoxSink::ShowMessageBox(const std::string& text, const std::string& caption,
                                      BoxIcon icon) {
    QMessageBox::Icon qicon = QMessageBox::Information;
    switch (icon) {
    case BoxIcon::Error: qicon = QMessageBox::Critical; break;
    case BoxIcon::Warning: qicon = QMessageBox::Warning; break;
    case BoxIcon::Information: qicon = QMessageBox::Information; break;
    }
    QMessageBox box(qicon, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

}  // namespace velkor::app
