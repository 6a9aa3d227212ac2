/*
 * Copies Settings into the dialog's controls and reads them back. SettingsShown starts from a copy
 * of the Settings it is given and overwrites only the fields the dialog has controls for. The
 * handshake and data time-outs, the continuous-download and debug switches, and the USB ids
 * therefore pass through unchanged. The two-item combos use index 1 for on and index 0 for off,
 * matching settings.cpp.
 */
#include "settings/window_settings.h"

namespace ov {

void ShowSettings(const Settings& s, Controls& controls, const PortBackend& ports) {
    controls.SetText(ctl::kVersionEdit, s.fileVersion);
    // Index 0 is SHA-256 and 1 is SHA-512, the same order as the stored hash list.
    controls.Select(ctl::kHashCombo, s.hash == HashType::Sha256 ? 0 : 1);
    controls.Select(ctl::kEraseCombo, s.fullErase ? 1 : 0);
    controls.Select(ctl::kIvCombo, s.reserveIv ? 1 : 0);
    controls.Select(ctl::kFlashCombo, s.unlockFlash ? 1 : 0);
    controls.SetText(ctl::kEsnEdit, s.esn);
    controls.SetChecked(ctl::kHexCheck, s.esnHex);
    controls.SetText(ctl::kSyncTimeEdit, NumberText(s.syncTime));
    controls.SetText(ctl::kCoefficientEdit, NumberText(s.coefficient));
    controls.SetText(ctl::kPrivateKeyStatic, s.privateKeyPath);
    controls.SetText(ctl::kSignImageStatic, s.signImagePath);
    controls.SetText(ctl::kPublicKeyStatic, s.publicKeyPath);
    // Refills the port list with the ports present now before the stored port is selected.
    FillPortList(controls, ports);
    // A device path the list does not hold (a pseudo-terminal) is added to it.
    if (!s.port.empty() && !controls.SelectExact(ctl::kPortCombo, s.port))
        AddDevicePathToPortList(controls, s.port);
    // NumberText gives "" when no rate is set, so it is matched as text against the list items.
    controls.SelectExact(ctl::kBaudCombo, NumberText(s.baudRate));
    controls.SetChecked(ctl::kBatchCheck, s.batch);
    controls.SetText(ctl::kDownloadImageStatic, s.downloadImagePath);
}

// `s` is taken by value so the fields the dialog does not show come back unchanged.
Settings SettingsShown(const Controls& controls, Settings s) {
    s.fileVersion = controls.Text(ctl::kVersionEdit);
    s.hash = controls.Selection(ctl::kHashCombo) == 0 ? HashType::Sha256 : HashType::Sha512;
    s.fullErase = controls.Selection(ctl::kEraseCombo) == 1;
    s.reserveIv = controls.Selection(ctl::kIvCombo) == 1;
    s.unlockFlash = controls.Selection(ctl::kFlashCombo) == 1;
    s.esn = controls.Text(ctl::kEsnEdit);
    s.esnHex = controls.Checked(ctl::kHexCheck);
    // Read as the signing reads them: "12x" becomes 12, and an empty field becomes none.
    s.syncTime = NumberIn(controls.Text(ctl::kSyncTimeEdit));
    s.coefficient = NumberIn(controls.Text(ctl::kCoefficientEdit));
    s.privateKeyPath = controls.Text(ctl::kPrivateKeyStatic);
    s.signImagePath = controls.Text(ctl::kSignImageStatic);
    s.publicKeyPath = controls.Text(ctl::kPublicKeyStatic);
    s.port = controls.SelectedText(ctl::kPortCombo);
    // The chosen list item is read back as a number; no selection gives an empty text and so none.
    s.baudRate = NumberIn(controls.SelectedText(ctl::kBaudCombo));
    s.batch = controls.Checked(ctl::kBatchCheck);
    s.downloadImagePath = controls.Text(ctl::kDownloadImageStatic);
    return s;
}

}  // namespace ov
