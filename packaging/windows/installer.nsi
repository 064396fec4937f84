; The Windows installer of the Velkor updater (NSIS). scripts/package-windows.sh runs makensis
; with VERSION, STAGE (the files to install) and OUTFILE defined.
;
; Per user, no administrator rights: the programs, the sample config.ini and the guides go to
; %LOCALAPPDATA%\Programs\Velkor Updater, which is also the folder the programs run in (they
; read .\config.ini and write .\Logs there). The uninstaller removes what was installed and
; leaves the Logs folder with the user's logs.
; 64-bit like the programs it installs (and a 64-bit-only Wine runs it).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!ifndef VERSION
  !error "VERSION is not defined"
!endif

Name "Velkor Updater ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Velkor Updater"
InstallDirRegKey HKCU "Software\Velkor\Velkor Updater" "InstallDir"
ShowInstDetails nevershow
ShowUninstDetails nevershow

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VelkorUpdater"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Velkor Updater"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${STAGE}\velkor-updater.exe"
  File "${STAGE}\velkorctl.exe"
  File "${STAGE}\velkor-dock-sim.exe"
  File "${STAGE}\README.md"
  File "${STAGE}\USER_GUIDE.md"
  ; The sample matches the embedded firmware; a config.ini the user has already is kept.
  SetOverwrite off
  File "${STAGE}\config.ini"
  SetOverwrite on
  CreateDirectory "$INSTDIR\Logs"

  ; The Start-menu entries start in the program's folder (CreateShortcut takes the current
  ; output path as the working directory), where config.ini and Logs are the user's own: the
  ; window, and a command prompt for velkorctl.
  CreateDirectory "$SMPROGRAMS\Velkor Updater"
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\Velkor Updater\Velkor Updater.lnk" "$INSTDIR\velkor-updater.exe"
  CreateShortcut "$SMPROGRAMS\Velkor Updater\Velkor command line.lnk" "$SYSDIR\cmd.exe" \
    '/k ""$INSTDIR\velkorctl.exe" --help"' "$INSTDIR\velkorctl.exe" 0
  CreateShortcut "$SMPROGRAMS\Velkor Updater\User guide.lnk" "$INSTDIR\USER_GUIDE.md"
  CreateShortcut "$SMPROGRAMS\Velkor Updater\Uninstall.lnk" "$INSTDIR\Uninstall.exe"

  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKCU "Software\Velkor\Velkor Updater" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Velkor Updater"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Velkor"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\Velkor Updater\Velkor Updater.lnk"
  Delete "$SMPROGRAMS\Velkor Updater\Velkor command line.lnk"
  Delete "$SMPROGRAMS\Velkor Updater\User guide.lnk"
  Delete "$SMPROGRAMS\Velkor Updater\Uninstall.lnk"
  RMDir "$SMPROGRAMS\Velkor Updater"
  Delete "$INSTDIR\velkor-updater.exe"
  Delete "$INSTDIR\velkorctl.exe"
  Delete "$INSTDIR\velkor-dock-sim.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\USER_GUIDE.md"
  Delete "$INSTDIR\config.ini"
  Delete "$INSTDIR\Uninstall.exe"
  ; Only when empty: the user's logs stay.
  RMDir "$INSTDIR\Logs"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Velkor\Velkor Updater"
  DeleteRegKey /ifempty HKCU "Software\Velkor"
SectionEnd
