#pragma once

#include <optional>
#include <string>

#include "control/loader_core.h"
#include "settings/settings.h"
#include "signing/secret_source.h"
#include "ui/controls.h"

namespace ov {

// The save dialog of the Sign command: the dialog's own in the window, scripted in tests.
class SaveDialog {
  public:
    virtual ~SaveDialog() = default;
    // The chosen path, or nothing when the operator cancels.
    virtual std::optional<std::string> AskSavePath(const std::string& defaultExtension,
                                                   const std::string& fileName,
                                                   const std::string& directory,
                                                   const std::string& filter) = 0;
};

inline constexpr const char* kSignFilter =
    "OV5842 sig File(*.sigx)|*.sigx|OV5841 sig File(*.sig)|*.sig||";

// The Sign button: input checks, save dialog, key check, signing, every message.
class SigningWorkflow {
  public:
    // The command reads the window's settings from its dialog and saves them as the window does.
    // A token's PIN or an encrypted key's pass phrase is asked for through `secrets` (the
    // dialog's); without it, on the terminal when there is one.
    SigningWorkflow(LoaderCore& core, SaveDialog& dialog, SecretPrompt* secrets = nullptr)
        : core_(core), dialog_(dialog), secrets_(secrets) {}

    void SignCommand();
    // The first empty input of the signing, named. A key in a token needs no public key file.
    static void CheckSignInputs(const Settings& settings);

  private:
    LoaderCore& core_;
    SaveDialog& dialog_;
    SecretPrompt* secrets_;
};

}  // namespace ov
