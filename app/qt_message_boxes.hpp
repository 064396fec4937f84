#pragma once
// Message boxes on the window's thread, with the described captions and icons.
#include "velkor/sinks.hpp"

namespace velkor::app {

class QtMessageBoxSink final : public MessageBoxSink {
public:
    void ShowMessageBox(const std::string& text, const std::string& caption,
                        BoxIcon icon) override;
};

}  // namespace velkor::app
