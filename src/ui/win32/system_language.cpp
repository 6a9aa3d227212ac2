#include <windows.h>

#include "ui/language.h"

namespace ov {

// Chinese where the system's ANSI code page is 936 (GBK): a Chinese Windows, as the operators'
// PCs are set up.
Language SystemLanguage() { return ::GetACP() == 936 ? Language::Chinese : Language::English; }

}  // namespace ov
