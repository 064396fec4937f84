// config.ini applied to the window, and the four options written back.
#include <stdexcept>

#include "form1.hpp"
#include "velkor/image/version_text.hpp"
#include "velkor/settings/settings.hpp"
#include "velkor/update/decision.hpp"

namespace velkor::app {
namespace {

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
    sttOrgMaxPower->SetCaption(MaxPowerText(ExpectedMaxPower));
    ExpectedVersion.BaseMajor = static_cast<std::uint16_t>(number(Setting::BaseMajor));
    ExpectedVersion.BaseMinor = static_cast<std::uint8_t>(number(Setting::BaseMinor));
    ExpectedVersion.BaseSub = static_cast<std::uint8_t>(number(Setting::BaseSub));
    ExpectedVersion.ExtendedMajor = static_cast<std::uint8_t>(number(Setting::ExtendedMajor));
    ExpectedVersion.ExtendedMinor = static_cast<std::uint8_t>(number(Setting::ExtendedMinor));
    sttOrgVersion->SetCaption(FormatExpectedVersion(ExpectedVersion));

    SetWindowTextUtf8(Handle(), ReadSettingText(ini, Setting::Caption));
    sstPcb->SetCaption(ReadSettingText(ini, Setting::Origin));
    // The settings give the outer size; the window stays centred on the work area.
    const int outerWidth = std::max(1, static_cast<int>(number(Setting::Width)));
    const int outerHeight = std::max(1, static_cast<int>(number(Setting::Height)));
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    SetWindowPos(Handle(), nullptr, work.left + ((work.right - work.left) - outerWidth) / 2,
                 work.top + ((work.bottom - work.top) - outerHeight) / 2, outerWidth, outerHeight,
                 SWP_NOZORDER | SWP_NOACTIVATE);

    // Setting a box to a different state runs its click handler, which saves it again.
    SetChecked(*ckbAutoUpdate, flag(Setting::ModeAutoUpdate));
    if (settingsRefused_)
        return;
    SetVisible(ckbAutoUpdate->Handle(), flag(Setting::LayoutAutoUpdate));
    SetEnabled(ckbAutoUpdate->Handle(), flag(Setting::AutoUpdateEnabled));

    const auto delay = number(Setting::DelayUpdate);
    SetItemIndex(delay >= 0 && delay < 10 ? static_cast<int>(delay) : -1);
    SetVisible(cmbAutoUpdate, IsVisibleTo(ckbAutoUpdate->Handle()));
    SetEnabled(cmbAutoUpdate, IsEnabled(ckbAutoUpdate->Handle()));

    lblSeconds->SetCaption(ItemIndex() < 2 ? "second." : "seconds.");
    SetVisible(lblSeconds->Handle(), IsVisibleTo(ckbAutoUpdate->Handle()));

    SetChecked(*ckbForcedUpdate, flag(Setting::ModeForcedUpdate));
    if (settingsRefused_)
        return;
    SetVisible(ckbForcedUpdate->Handle(), flag(Setting::LayoutForcedUpdate));
    SetEnabled(ckbForcedUpdate->Handle(), flag(Setting::ForcedUpdateEnabled));

    SetChecked(*ckbTurnOffTps6598xPower, flag(Setting::ModeForcePowerOff));
    if (settingsRefused_)
        return;
    SetVisible(ckbTurnOffTps6598xPower->Handle(), flag(Setting::LayoutForcePowerOff));
    SetEnabled(ckbTurnOffTps6598xPower->Handle(), flag(Setting::ForcePowerOffEnabled));

    SetVisible(ckbOptionalFirmware->Handle(), flag(Setting::OptionalFirmware));
    SetVisible(btnOptionalFirmware, IsVisibleTo(ckbOptionalFirmware->Handle()));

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
