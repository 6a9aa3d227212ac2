#pragma once

#include <string>

#include "ui/language.h"

namespace ov {

// A PIN or pass phrase, wiped from memory when it goes.
class Secret {
  public:
    Secret() = default;
    explicit Secret(std::string text) : text_(std::move(text)) {}
    ~Secret();
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;

    const std::string& Text() const { return text_; }

  private:
    void Wipe();
    std::string text_;
};

// Which secret is wanted and what it opens.
struct SecretQuestion {
    enum class Kind { Pin, PassPhrase };
    Kind kind = Kind::Pin;
    std::string subject;  // the token's label, or the key file's path

    // "PIN of token 'T'", "pass phrase of key.pem": for the terminal and the messages.
    std::string What() const;
    // The question the window asks, in its language.
    std::string Asked(Language language) const;
};

// Asks the operator for a secret where there is someone to ask: the window's dialog.
class SecretPrompt {
  public:
    virtual ~SecretPrompt() = default;
    // False when the operator cancels.
    virtual bool AskSecret(const SecretQuestion& question, Secret& answer) = 0;
};

// Where one secret comes from, first given wins: `source` ("env:VAR", "file:PATH" or "fd:N"),
// then the prompt, then the controlling terminal (read with echo off). With none of them the
// read fails at once: nothing waits for input that cannot come. A secret written on the command
// line ("pass:...") is refused: every user of the machine could read it in the process list.
// `option` names the command-line option in messages ("--pin-source").
Secret ReadSecret(const std::string& source, const std::string& option,
                  const SecretQuestion& question, SecretPrompt* prompt);

}  // namespace ov
