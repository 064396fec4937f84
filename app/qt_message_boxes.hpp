#pragma once
// Message boxes on the window's thread, with the described captions and icons.
#include <QMessageBox>

#include <memory>

#include "velkor/sinks.hpp"

namespace velkor::app {

// Room that a title bar takes besides its caption: the window menu's icon and the buttons.
inline constexpr int kTitleBarReserve = 160;

// A box whose width leaves room for the whole caption in the title bar: window managers cut a
// caption that does not fit ("W... NG"), and a box is as narrow as its text.
std::unique_ptr<QMessageBox> MakeMessageBox(const std::string& text, const std::string& caption,
                                            BoxIcon icon);

class QtMessageBoxSink final : public MessageBoxSink {
public:
    void ShowMessageBox(const std::string& text, const std::string& caption, BoxIcon icon) override;
};

}  // namespace velkor::app
