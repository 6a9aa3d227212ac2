#pragma once

namespace ov {

// The tools' texts are UTF-8. Under a locale of another codeset (zh_CN.GB18030 chooses Chinese
// and shows GB18030 bytes), what they write to stdout and stderr is converted into the codeset
// of the locale the environment names (LC_ALL, LC_CTYPE, LANG), characters it lacks becoming
// '?'; under a UTF-8 locale, or the C locale, it goes out as it is. Files (logs, results,
// settings) keep UTF-8. Called first in main(), before anything is written; `convertStdout`
// false keeps stdout UTF-8 (JSON Lines, which is UTF-8 by contract). Windows: a console is
// switched to UTF-8 output; redirected streams stay UTF-8.
void UseTerminalCodeset(bool convertStdout = true);

}  // namespace ov
