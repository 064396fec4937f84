#pragma once
// Boxes that know whose they are: a window's own box (modal to it) or one without owner (on
// top of every window). Owner is the toolkit's window; a null one means no owner.
#include <string>

#include "velkor/sinks.hpp"

namespace velkor::app {

template <typename Owner>
class OwnedBoxSink : public MessageBoxSink {
public:
    virtual void ShowOwnedBox(Owner owner, const std::string& text, const std::string& caption,
                              BoxIcon icon) = 0;
    void ShowMessageBox(const std::string& text, const std::string& caption,
                        BoxIcon icon) override {
        ShowOwnedBox(Owner{}, text, caption, icon);
    }
};

}  // namespace velkor::app
