; The Windows installer, built on Linux by Debian's makensis (scripts/package-windows.sh):
;   makensis -INPUTCHARSET UTF8 -WX -DVERSION=0.1.0 -DSTAGE=<install tree> -DSIZE_KB=<n>
;            -DOUTFILE=<setup .exe> [-DICON=<.ico>] packaging/windows/installer.nsi
; STAGE is the folder `cmake --install --strip` filled: the three programs, README.txt,
; COPYRIGHT.txt and licenses\ (the libraries built into the programs). They go into Program
; Files, with Start menu entries for the loader and the uninstaller, and the uninstaller is
; registered in Add/Remove Programs.
;
; The uninstaller removes what the installer put there and nothing else. The operator's
; OVLoader.ini and log\ stay: beside the programs, where a loader that may write there keeps
; them (the folder then stays too), and in %LOCALAPPDATA%\ov58xx-loader, which it never opens.

Unicode true
; A 64-bit installer for 64-bit programs: it runs only where they run, writes the 64-bit view
; of the registry and sees the 64-bit Program Files.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include MUI2.nsh

!define PRODUCT "OV58xx Loader"
!define PUBLISHER "OV58xx Loader developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ov58xx-loader"
!define MENU_FOLDER "$SMPROGRAMS\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; A second install (an update) goes where the first one went.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING

; No "run the program now" on the last page: started by the installer, the loader would run
; with the installer's administrator rights and write its settings into Program Files.
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The pages speak the language of the user's Windows when it is one of these, else English.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString UninstallEntry ${LANG_ENGLISH} "Uninstall ${PRODUCT}"
LangString UninstallEntry ${LANG_SIMPCHINESE} "卸载 ${PRODUCT}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "© ${PUBLISHER}"

; The files of the install, one list for the installer and the uninstaller.
!macro InstalledFiles Action
  !insertmacro ${Action} "ov58xx-loader.exe"
  !insertmacro ${Action} "ov58xx-loader.com"
  !insertmacro ${Action} "ov58xx-sign.exe"
  !insertmacro ${Action} "README.txt"
  !insertmacro ${Action} "COPYRIGHT.txt"
!macroend
!macro Put Name
  File "${STAGE}/${Name}"
!macroend
!macro Remove Name
  Delete "$INSTDIR\${Name}"
!macroend

Function .onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  !insertmacro InstalledFiles Put
  File /r "${STAGE}/licenses"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "${MENU_FOLDER}"
  CreateShortcut "${MENU_FOLDER}\${PRODUCT}.lnk" "$INSTDIR\ov58xx-loader.exe"
  CreateShortcut "${MENU_FOLDER}\$(UninstallEntry).lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ov58xx-loader.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "Uninstall"
  !insertmacro InstalledFiles Remove
  ; Only the installer writes in licenses\.
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: a folder holding the operator's OVLoader.ini or log\ stays as it is.
  RMDir "$INSTDIR"

  ; Both languages' names: the uninstaller may run in another language than the installer did.
  Delete "${MENU_FOLDER}\${PRODUCT}.lnk"
  Delete "${MENU_FOLDER}\Uninstall ${PRODUCT}.lnk"
  Delete "${MENU_FOLDER}\卸载 ${PRODUCT}.lnk"
  RMDir "${MENU_FOLDER}"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
