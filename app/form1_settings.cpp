// config.ini applied to the window, and the four options written back.
#include <QGuiApplication>
#include <QScreen>

#include <cstdio>

#include "form1.hpp"
#include "settings_access.hpp"
#include "velkor/image/version_text.hpp"
#include "velkor/update/decision.hpp"

namespace velkor::app {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

bool TForm1::ConfigReachable() {
    switch (ProbeConfig(kConfigPath)) {
    case ConfigState::Missing:
        ShowBox("Can't find config.ini file!", "STOP", BoxIcon::Error);
        RequestTerminate();
        return false;
    case ConfigState::Unreadable:
        ShowBox("Failed to open the config.ini file!", "STOP", BoxIcon::Error);
        RequestTerminate();
        return false;
    case ConfigState::Ok:
        break;
    }
    return true;
}

bool TForm1::RunHandler(const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const SettingsWriteRefused& e) {
        // The framework's error box; the handler ends and the program goes on.
        ShowBox(e.what(), kApplicationTitle, BoxIcon::Error);
        return false;
    }
}

void TForm1::LoadSettings() {
    if (!ConfigReachable()) return;
    const ConfigReader ini(kConfigPath);

    PcbNumberId = static_cast<std::uint8_t>(ini.ReadInteger("PCB", "PCB_NUMBER_ID", 0));
    ExpectedMaxPower = ini.ReadInteger("FIRMWARE", "MaximumPower", 0);
    sttOrgMaxPower->SetCaption(Q(MaxPowerText(ExpectedMaxPower)));
    ExpectedVersion.BaseMajor = static_cast<std::uint16_t>(ini.ReadInteger("FIRMWARE", "BaseMajor", 0));
    ExpectedVersion.BaseMinor = static_cast<std::uint8_t>(ini.ReadInteger("FIRMWARE", "BaseMinor", 0));
    ExpectedVersion.BaseSub = static_cast<std::uint8_t>(ini.ReadInteger("FIRMWARE", "BaseSub", 0));
    ExpectedVersion.ExtendedMajor =
        static_cast<std::uint8_t>(ini.ReadInteger("FIRMWARE", "ExtendedMajor", 0));
    ExpectedVersion.ExtendedMinor =
        static_cast<std::uint8_t>(ini.ReadInteger("FIRMWARE", "ExtendedMinor", 0));
    sttOrgVersion->SetCaption(Q(FormatExpectedVersion(ExpectedVersion)));

    setWindowTitle(Q(ini.ReadString("LAYOUT", "Caption", "Velkor Updater")));
    sstPcb->SetCaption(Q(ini.ReadString("LAYOUT", "Origin", "")));
    const int outerWidth = ini.ReadInteger("LAYOUT", "Width", 641);
    const int outerHeight = ini.ReadInteger("LAYOUT", "Height", 601);
    // The settings give the outer size; the frame is whatever the window manager draws.
    const QSize frame = frameGeometry().size() - geometry().size();
    setFixedSize(std::max(1, outerWidth - frame.width()), std::max(1, outerHeight - frame.height()));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - QPoint(outerWidth / 2, outerHeight / 2));
    }

    // Setting a box to a different state runs its click handler, which saves it again.
    ckbAutoUpdate->setChecked(ini.ReadBool("MODE", "AutoUpdate", false));
    ckbAutoUpdate->setVisible(ini.ReadBool("LAYOUT", "AutoUpdate", false));
    ckbAutoUpdate->setEnabled(ini.ReadBool("LAYOUT", "AutoUpdateEnabled", false));

    const int delay = ini.ReadInteger("VALUE", "DelayUpdate", 0);
    cmbAutoUpdate->setCurrentIndex(delay >= 0 && delay < cmbAutoUpdate->count() ? delay : -1);
    cmbAutoUpdate->setVisible(ckbAutoUpdate->isVisibleTo(Panel2));
    cmbAutoUpdate->setEnabled(ckbAutoUpdate->isEnabled());

    lblSeconds->SetCaption(cmbAutoUpdate->currentIndex() < 2 ? QStringLiteral("second.")
                                                             : QStringLiteral("seconds."));
    lblSeconds->setVisible(ckbAutoUpdate->isVisibleTo(Panel2));

    ckbForcedUpdate->setChecked(ini.ReadBool("MODE", "ForcedUpdate", false));
    ckbForcedUpdate->setVisible(ini.ReadBool("LAYOUT", "ForcedUpdate", false));
    ckbForcedUpdate->setEnabled(ini.ReadBool("LAYOUT", "ForcedUpdateEnabled", false));

    ckbTurnOffTps6598xPower->setChecked(ini.ReadBool("MODE", "ForcePowerOff", true));
    ckbTurnOffTps6598xPower->setVisible(ini.ReadBool("LAYOUT", "ForcePowerOff", false));
    ckbTurnOffTps6598xPower->setEnabled(ini.ReadBool("LAYOUT", "ForcePowerOffEnabled", false));

    ckbOptionalFirmware->setVisible(ini.ReadBool("LAYOUT", "OptionalFirmware", false));
    btnOptionalFirmware->setVisible(ckbOptionalFirmware->isVisibleTo(Panel2));

    AutoReset = ini.ReadBool("VALUE", "AutoReset", false);
}

namespace {

void SaveOne(TForm1& form, bool reachable, const char* section, const char* key,
             const std::string& value) {
    (void)form;
    if (!reachable) return;
    WriteConfigValue(kConfigPath, section, key, value);  // throws when refused
}

}  // namespace

void TForm1::SaveForcedUpdate(bool value) {
    SaveOne(*this, ConfigReachable(), "MODE", "ForcedUpdate", value ? "1" : "0");
}

void TForm1::SaveAutoUpdate(bool value) {
    SaveOne(*this, ConfigReachable(), "MODE", "AutoUpdate", value ? "1" : "0");
}

void TForm1::SaveDelayUpdate(int value) {
    SaveOne(*this, ConfigReachable(), "VALUE", "DelayUpdate", std::to_string(value));
}

void TForm1::SaveForcePowerOff(bool value) {
    SaveOne(*this, ConfigReachable(), "MODE", "ForcePowerOff", value ? "1" : "0");
}

}  // namespace velkor::app
