// config.ini applied to the window, and the four options written back.
#include <QGuiApplication>
#include <QScreen>

#include <stdexcept>

#include "form1.hpp"
#include "velkor/image/version_text.hpp"
#include "velkor/settings/settings.hpp"
#include "velkor/update/decision.hpp"

namespace velkor::app {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The framework's ini-file error: it ends the handler that wrote, and is shown in a box.
class SettingsWriteRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace

bool TForm1::ConfigReachable() {
    const IniFile file(kConfigPath);
    const IniStatus status = file.Check();
    if (status == IniStatus::Ok)
        return true;
    ShowBox(IniStatusText(status, file.Path()), "STOP", BoxIcon::Error);
    RequestTerminate();
    return false;
}

bool TForm1::RunHandler(const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const SettingsWriteRefused& e) {
        // The program goes on; the control keeps its new state, the file its old value. While
        // the settings load, the refusal ends the loading and the start sequence too.
        ShowBox(e.what(), kApplicationTitle, BoxIcon::Error);
        if (loadingSettings_)
            settingsRefused_ = true;
        return false;
    }
}

void TForm1::SaveOne(IniStatus (*save)(const IniFile&, bool), bool value) {
    if (!ConfigReachable())
        return;
    const IniFile file(kConfigPath);
    const IniStatus status = save(file, value);
    if (status == IniStatus::WriteRefused)
        throw SettingsWriteRefused(IniStatusText(status, file.Path()));
    if (status != IniStatus::Ok) {
        // Gone or unreadable between the check and the write.
        ShowBox(IniStatusText(status, file.Path()), "STOP", BoxIcon::Error);
        RequestTerminate();
    }
}

void TForm1::LoadSettings() {
    if (!ConfigReachable())
        return;
    loadingSettings_ = true;
    settingsRefused_ = false;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{loadingSettings_};
    // One bounded read; the keys are then looked up in this order. The click rule's writes in
    // between only put back the values just read, so the text read stays the file's.
    IniSnapshot ini;
    IniFile(kConfigPath).Load(&ini);
    auto number = [&](Setting id) { return ReadSettingNumber(ini, id); };
    auto flag = [&](Setting id) { return ReadSettingBool(ini, id); };

    PcbNumberId = static_cast<std::uint8_t>(number(Setting::PcbNumberId));
    ExpectedMaxPower = static_cast<std::int32_t>(number(Setting::MaximumPower));
    sttOrgMaxPower->SetCaption(Q(MaxPowerText(ExpectedMaxPower)));
    ExpectedVersion.BaseMajor = static_cast<std::uint16_t>(number(Setting::BaseMajor));
    ExpectedVersion.BaseMinor = static_cast<std::uint8_t>(number(Setting::BaseMinor));
    ExpectedVersion.BaseSub = static_cast<std::uint8_t>(number(Setting::BaseSub));
    ExpectedVersion.ExtendedMajor = static_cast<std::uint8_t>(number(Setting::ExtendedMajor));
    ExpectedVersion.ExtendedMinor = static_cast<std::uint8_t>(number(Setting::ExtendedMinor));
    sttOrgVersion->SetCaption(Q(FormatExpectedVersion(ExpectedVersion)));

    setWindowTitle(Q(ReadSettingText(ini, Setting::Caption)));
    sstPcb->SetCaption(Q(ReadSettingText(ini, Setting::Origin)));
    const int outerWidth = static_cast<int>(number(Setting::Width));
    const int outerHeight = static_cast<int>(number(Setting::Height));
    // The settings give the outer size; the frame is whatever the window manager draws.
    const QSize frame = frameGeometry().size() - geometry().size();
    setFixedSize(std::max(1, outerWidth - frame.width()),
                 std::max(1, outerHeight - frame.height()));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - QPoint(outerWidth / 2, outerHeight / 2));
    }

    // Setting a box to a different state runs its click handler, which saves it again.
    ckbAutoUpdate->setChecked(flag(Setting::ModeAutoUpdate));
    if (settingsRefused_)
        return;
    ckbAutoUpdate->setVisible(flag(Setting::LayoutAutoUpdate));
    ckbAutoUpdate->setEnabled(flag(Setting::AutoUpdateEnabled));

    const auto delay = number(Setting::DelayUpdate);
    cmbAutoUpdate->setCurrentIndex(
        delay >= 0 && delay < cmbAutoUpdate->count() ? static_cast<int>(delay) : -1);
    cmbAutoUpdate->setVisible(ckbAutoUpdate->isVisibleTo(Panel2));
    cmbAutoUpdate->setEnabled(ckbAutoUpdate->isEnabled());

    lblSeconds->SetCaption(cmbAutoUpdate->currentIndex() < 2 ? QStringLiteral("second.")
                                                             : QStringLiteral("seconds."));
    lblSeconds->setVisible(ckbAutoUpdate->isVisibleTo(Panel2));

    ckbForcedUpdate->setChecked(flag(Setting::ModeForcedUpdate));
    if (settingsRefused_)
        return;
    ckbForcedUpdate->setVisible(flag(Setting::LayoutForcedUpdate));
    ckbForcedUpdate->setEnabled(flag(Setting::ForcedUpdateEnabled));

    ckbTurnOffTps6598xPower->setChecked(flag(Setting::ModeForcePowerOff));
    if (settingsRefused_)
        return;
    ckbTurnOffTps6598xPower->setVisible(flag(Setting::LayoutForcePowerOff));
    ckbTurnOffTps6598xPower->setEnabled(flag(Setting::ForcePowerOffEnabled));

    ckbOptionalFirmware->setVisible(flag(Setting::OptionalFirmware));
    btnOptionalFirmware->setVisible(ckbOptionalFirmware->isVisibleTo(Panel2));

    AutoReset = flag(Setting::AutoReset);
    FastWrite = flag(Setting::FastWrite);
}

void TForm1::SaveForcedUpdate(bool value) { SaveOne(&velkor::SaveForcedUpdate, value); }
void TForm1::SaveAutoUpdate(bool value) { SaveOne(&velkor::SaveAutoUpdate, value); }
void TForm1::SaveForcePowerOff(bool value) { SaveOne(&velkor::SaveForcePowerOff, value); }

void TForm1::SaveDelayUpdate(int value) {
    if (!ConfigReachable())
        return;
    const IniFile file(kConfigPath);
    const IniStatus status = velkor::SaveDelayUpdate(file, value);
    if (status == IniStatus::WriteRefused)
        throw SettingsWriteRefused(IniStatusText(status, file.Path()));
    if (status != IniStatus::Ok) {
        ShowBox(IniStatusText(status, file.Path()), "STOP", BoxIcon::Error);
        RequestTerminate();
    }
}

}  // namespace velkor::app
