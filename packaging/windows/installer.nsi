; The Windows installer of the Velkor updater (NSIS). scripts/package-windows.sh runs makensis
; with VERSION, STAGE (the files to install) and OUTFILE defined.
;
; Per user, no administrator rights: the programs, the sample config.ini and the guides go to
; %LOCALAPPDATA%\Programs\Velkor Updater, which is also the folder the programs run in (they
; read .\config.ini and write .\Logs there). The uninstaller removes what was installed and
; leaves the Logs folder with the user's logs. The folder may be any the user chose: config.ini
; and the guides go only when this installer put them there and they are unchanged (the
; uninstaller carries the same files and compares them byte by byte).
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

; The window holds the named mutex "Velkor updater" in this session while it runs. Its files
; cannot be replaced or removed under it, and a window left running without its files helps
; nobody: the user is asked to close it first. A silent run cannot ask, and stops (exit code 2).
!macro WindowClosedCheck UN
Function ${UN}WindowClosed
  window_check:
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Velkor updater") p .r0'
    IntPtrCmp $0 0 window_closed
    System::Call 'kernel32::CloseHandle(p r0)'
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "Velkor Updater is running. Close its window, then choose Retry." \
      /SD IDCANCEL IDRETRY window_check
    SetErrorLevel 2
    Quit
  window_closed:
FunctionEnd
!macroend
!insertmacro WindowClosedCheck ""
!insertmacro WindowClosedCheck "un."

Function .onInit
  Call WindowClosed
FunctionEnd

Function un.onInit
  Call un.WindowClosed
FunctionEnd

Section "Velkor Updater"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${STAGE}\velkor-updater.exe"
  File "${STAGE}\velkorctl.exe"
  File "${STAGE}\velkor-dock-sim.exe"
  File "${STAGE}\README.md"
  File "${STAGE}\USER_GUIDE.html"
  ; The sample matches the embedded firmware; a config.ini the user has already is kept, and
  ; is not the uninstaller's to remove.
  IfFileExists "$INSTDIR\config.ini" config_done
    File "${STAGE}\config.ini"
    WriteRegDWORD HKCU "Software\Velkor\Velkor Updater" "ConfigInstalled" 1
  config_done:
  CreateDirectory "$INSTDIR\Logs"

  ; The Start-menu entries start in the program's folder (CreateShortcut takes the current
  ; output path as the working directory), where config.ini and Logs are the user's own: the
  ; window, and a command prompt for velkorctl.
  CreateDirectory "$SMPROGRAMS\Velkor Updater"
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\Velkor Updater\Velkor Updater.lnk" "$INSTDIR\velkor-updater.exe"
  CreateShortcut "$SMPROGRAMS\Velkor Updater\Velkor command line.lnk" "$SYSDIR\cmd.exe" \
    '/k ""$INSTDIR\velkorctl.exe" --help"' "$INSTDIR\velkorctl.exe" 0
  CreateShortcut "$SMPROGRAMS\Velkor Updater\User guide.lnk" "$INSTDIR\USER_GUIDE.html"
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

; $R0 = 1 when the files $R1 and $R2 hold the same bytes, else 0.
Function un.SameBytes
  StrCpy $R0 0
  ClearErrors
  FileOpen $R3 $R1 r
  IfErrors same_done
  FileOpen $R4 $R2 r
  IfErrors same_close1
  same_loop:
    ClearErrors
    FileReadByte $R3 $R5
    IfErrors same_end
    FileReadByte $R4 $R6
    IfErrors same_close2
    IntCmp $R5 $R6 same_loop same_close2 same_close2
  same_end:
    ClearErrors
    FileReadByte $R4 $R6
    IfErrors 0 same_close2
    StrCpy $R0 1
  same_close2:
    FileClose $R4
  same_close1:
    FileClose $R3
  same_done:
FunctionEnd

; Deletes $INSTDIR\NAME when it holds what the installer wrote (the uninstaller's own copy in
; $PLUGINSDIR).
!macro RemoveIfUnchanged NAME
  StrCpy $R1 "$INSTDIR\${NAME}"
  StrCpy $R2 "$PLUGINSDIR\${NAME}"
  Call un.SameBytes
  StrCmp $R0 1 0 +2
    Delete "$INSTDIR\${NAME}"
!macroend

Section "Uninstall"
  SetShellVarContext current
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "${STAGE}\README.md"
  File "${STAGE}\USER_GUIDE.html"
  File "${STAGE}\config.ini"
  SetOutPath "$TEMP"

  Delete "$SMPROGRAMS\Velkor Updater\Velkor Updater.lnk"
  Delete "$SMPROGRAMS\Velkor Updater\Velkor command line.lnk"
  Delete "$SMPROGRAMS\Velkor Updater\User guide.lnk"
  Delete "$SMPROGRAMS\Velkor Updater\Uninstall.lnk"
  RMDir "$SMPROGRAMS\Velkor Updater"
  Delete "$INSTDIR\velkor-updater.exe"
  Delete "$INSTDIR\velkorctl.exe"
  Delete "$INSTDIR\velkor-dock-sim.exe"
  !insertmacro RemoveIfUnchanged "README.md"
  !insertmacro RemoveIfUnchanged "USER_GUIDE.html"
  ; Settings the user changed stay, as does a config.ini that was there before.
  ReadRegDWORD $R7 HKCU "Software\Velkor\Velkor Updater" "ConfigInstalled"
  StrCmp $R7 1 0 config_kept
    !insertmacro RemoveIfUnchanged "config.ini"
  config_kept:
  Delete "$INSTDIR\Uninstall.exe"
  ; Only when empty: the user's logs stay.
  RMDir "$INSTDIR\Logs"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Velkor\Velkor Updater"
  DeleteRegKey /ifempty HKCU "Software\Velkor"
SectionEnd
