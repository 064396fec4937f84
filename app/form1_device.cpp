// Device arrival, the decision, the start of an update and the option handlers.
#include <QFileDialog>
#include <QSignalBlocker>

#include "form1.hpp"
#include "velkor/build_config.hpp"
#include "velkor/hid/hidapi_backend.hpp"
#include "velkor/link/permission_hint.hpp"
#include "velkor/update/decision.hpp"
#include "velkor/update/thread_update_flash.hpp"

namespace velkor::app {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
constexpr int kMillisecondsPerSecond = 1000;

}  // namespace

void TForm1::FindConnectedDevice() {
    std::string path;
    if (HID(Link()).EnumHidDeviceSymvols(path, kDevicePathCapacity, kMatchText)) {
        DevicePath = path;
        DeviceArrived(DevicePath);
    }
}

void TForm1::DeviceArrived(const std::string& devicePath) {
    DevicePath = devicePath;
    ResetStatus();
    DeviceAttached = true;

    // 4..6: the power, three attempts on an open pair, then the pair is closed again.
    ControllerQueries queries(Link(), memo_, Figures, DeviceHandles, DevicePath);
    queries.ReadMaxPowerWithRetries();
    bool denied = queries.LastOpenError() == OpenError::PermissionDenied;
    // 7: the version and the device's flash map.
    queries.QueryControllerFirmware();
    denied = denied || queries.LastOpenError() == OpenError::PermissionDenied;
    // A dock this user may not open: say which rule would let them.
    if (denied)
        for (const std::string& line : PermissionDeniedLines(hid::HidrawNode(DevicePath)))
            AppendMemo(line);
    // 8, 9
    sttCurrentVersion->SetCaption(Q(CurrentVersionText));
    ShowCurrentMaxPower();
    // 10: the first arrival after an automatic reset only shows the result.
    if (ResetInProgress) {
        ResetInProgress = false;
        AppendMemo(Texts.StopReset);
        return;
    }
    // 11
    const UpdateDecision decision =
        DecideUpdate(ckbForcedUpdate->isChecked(), sttOrgMaxPower->Caption().toStdString(),
                     sttCurrentMaxPower->Caption().toStdString(), ExpectedVersion, CurrentVersion);
    switch (decision) {
    case UpdateDecision::PowerMismatch:
        AppendMemo(Texts.PowerMismatch);
        return;
    case UpdateDecision::NotNeeded:
        AppendMemo(kNoUpdateNeededText);
        btnManualUpdate->setEnabled(false);
        return;
    case UpdateDecision::Offered:
        break;
    }
    btnManualUpdate->setEnabled(true);
    btnManualUpdate->setFocus();
    const int delay = cmbAutoUpdate->currentIndex();
    switch (AutoStartFor(ckbAutoUpdate->isChecked(), delay)) {
    case AutoStart::AfterDelay:
        tmrStartUpdate->setInterval(delay * kMillisecondsPerSecond);
        tmrStartUpdate->start();
        break;
    case AutoStart::Now:
        if (!Update_TI65982_ExtraFlash_MX25L8006E()) HID(Link()).Close(DeviceHandles);
        break;
    case AutoStart::OnClick:
        break;
    }
}

bool TForm1::Update_TI65982_ExtraFlash_MX25L8006E() {
    // Which image: refuse one that must not be written before the dock is touched.
    const bool optional = ckbOptionalFirmware->isChecked();
    const BinData& image = optional ? OptionalImage : EmbeddedImage;
    const Tps65982FirmwareMap& map = optional ? OptionalImageMap : EmbeddedImageMap;
    const std::vector<std::string> problems =
        ImageProblemsForUpdate(image.Data(), image.Size(), map);
    if (!problems.empty()) {
        btnManualUpdate->setEnabled(false);
        AppendMemo(kTextNoValidImage);
        for (const std::string& p : problems) {
            AppendMemo("WARNING: " + p);
            VELKOR_LOG_AS(logger_, "Update_TI65982_ExtraFlash_MX25L8006E", p);
        }
        return false;
    }

    btnManualUpdate->setEnabled(false);
    UpdateRunning = true;
    HID opener(Link());
    if (!opener.OpenOverlapped(DeviceHandles, DevicePath)) {
        UpdateRunning = false;
        VELKOR_LOG_AS(logger_, "Update_TI65982_ExtraFlash_MX25L8006E", kLogOpenFailed);
        AppendMemo(Texts.FailedToOpen);
        if (opener.LastOpenError() == OpenError::PermissionDenied)
            for (const std::string& line : PermissionDeniedLines(hid::HidrawNode(DevicePath)))
                AppendMemo(line);
        return false;
    }
    AppendMemo(Texts.Updating);
    ActiveImageData = image.Data();
    ActiveImageSize = image.Size();
    ActiveImageMap = &map;
    Gauge1->SetMaxValue(GaugeMaxValue(*ActiveImageMap));

    // The previous thread has sent its final report; let it finish before the next one.
    WaitForUpdateThread();
    workerBusy_ = true;
    updateThread_ = ThreadUpdateFlash::Start(
        optional, AutoReset, ActiveImageData, ActiveImageSize, &DeviceHandles,
        ckbTurnOffTps6598xPower->isChecked(), &DeviceFlashMap, ActiveImageMap, owner_, Link());
    return true;
}

void TForm1::tmrStartUpdateTimer() {
    tmrStartUpdate->stop();
    if (!Update_TI65982_ExtraFlash_MX25L8006E()) HID(Link()).Close(DeviceHandles);
}

void TForm1::btnManualUpdateClick() {
    tmrStartUpdate->stop();
    ResetStatus();
    if (!Update_TI65982_ExtraFlash_MX25L8006E()) HID(Link()).Close(DeviceHandles);
}

void TForm1::ckbAutoUpdateClick() { SaveAutoUpdate(ckbAutoUpdate->isChecked()); }

void TForm1::cmbAutoUpdateSelect() {
    SaveDelayUpdate(cmbAutoUpdate->currentIndex());
    lblSeconds->SetCaption(cmbAutoUpdate->currentIndex() < 2 ? QStringLiteral("second.")
                                                             : QStringLiteral("seconds."));
}

void TForm1::ckbForcedUpdateClick() { SaveForcedUpdate(ckbForcedUpdate->isChecked()); }

void TForm1::ckbOptionalFirmwareToggled() {
    // The optional-firmware box does nothing while an update runs: its click is taken back.
    if (workerBusy_) {
        const QSignalBlocker quiet(ckbOptionalFirmware);
        ckbOptionalFirmware->setChecked(!ckbOptionalFirmware->isChecked());
        return;
    }
    ckbTurnOffTps6598xPowerClick();
}

void TForm1::ckbTurnOffTps6598xPowerClick() {
    SaveForcePowerOff(ckbTurnOffTps6598xPower->isChecked());
    btnOptionalFirmware->setEnabled(ckbOptionalFirmware->isChecked());
}

void TForm1::btnOptionalFirmwareClick() {
    // The running update reads the optional image; it is never replaced under it.
    if (workerBusy_ || UpdateRunning) return;
    std::optional<QString> chosen;
    if (env_.openDialog) {
        chosen = env_.openDialog();
    } else {
        const QString file = QFileDialog::getOpenFileName(this);
        if (!file.isEmpty()) chosen = file;
    }
    if (!chosen) return;
    const std::uint32_t size = OptionalImage.LoadFromFile(chosen->toStdString());
    OptionalImageMap.Clear();
    if (size == 0) {
        ShowBox("載入Bin檔失敗!", "WARNING", BoxIcon::Warning);
        return;
    }
    const std::vector<std::string> problems =
        OptionalImageMap.Parse(OptionalImage.Data(), OptionalImage.Size());
    if (!problems.empty()) {
        // Refused now, so that no update is ever offered this image.
        OptionalImageMap.Clear();
        std::string text = "The chosen file is not a usable firmware image:";
        for (const std::string& p : problems) text += "\n" + p;
        ShowBox(text, "WARNING", BoxIcon::Warning);
    }
}

}  // namespace velkor::app
