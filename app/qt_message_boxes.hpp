#pragma once
// Message boxes on the window's thread, with the described captions and icons.
#include <QMessageBox>

#include <memory>

#include "owned_boxes.hpp"
#include "velkor/sinks.hpp"

namespace velkor::app {

// Room that a title bar takes besides its caption: the window menu's icon and the buttons.
inline constexpr int kTitleBarReserve = 160;

// A box whose width leaves room for the whole caption in the title bar: window managers cut a
// caption that does not fit ("W... NG"), and a box is as narrow as its text.
// owner: the window whose own box it is (null: no owner, on top of every window).
std::unique_ptr<QMessageBox> MakeMessageBox(const std::string& text, const std::string& caption,
                                            BoxIcon icon, QWidget* owner = nullptr);

// A window's own box is modal to it and centred on it.
class QtMessageBoxSink final : public OwnedBoxSink<QWidget*> {
public:
    void ShowOwnedBox(QWidget* owner, const std::string& text, const std::string& caption,
                      BoxIcon icon) override;
};

}  // namespace velkor::app
