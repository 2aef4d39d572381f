; The ZelUpdate installer for Windows (NSIS 3, makensis). It installs ZelUpdate.exe and the
; command line zelupdate-cli.exe in Program Files\ZelUpdate, puts "QUORVA Field Programmer" in
; the Start menu of all users and registers its uninstaller in Add/Remove Programs. A component
; the user may choose (off unless chosen; /PATH chooses it in a silent install) puts the folder
; on the system's PATH, so that zelupdate-cli runs from any console; the uninstaller takes it
; off again. Another (off unless chosen; /SERVICE chooses it in a silent install, and it stays
; chosen when the station service is installed already) installs the station service
; (zelupdate-cli service install: "ZelUpdateStation", LocalSystem, started with the system, not
; started now) reading %ProgramData%\ZelUpdate\station.toml, put there from a sample unless
; the file is there already. The uninstaller removes the service first (its running updates
; finish) and leaves %ProgramData%\ZelUpdate (the station file, the history, the log) to the
; user. /S installs and uninstalls silently.
;
; Made by the build (cmake/WindowsPackages.cmake), which defines:
;   VERSION  the program's version, four numbers ("1.0.0.1")
;   STAGE    the folder that holds the stripped ZelUpdate.exe and zelupdate-cli.exe
;   ICON     the program's icon (res/ZelUpdate.ico)
;   OUTFILE  the installer to write
; A 64-bit installer, like the program: it runs where the program runs, and 64-bit Wine (with
; no 32-bit part) runs it too.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "StrFunc.nsh"
!include "WinMessages.nsh"
${StrStr}
${UnStrRep}

!define PRODUCT "ZelUpdate"
!define PUBLISHER "Halvard Charging Systems"
!define SHORTCUT "$SMPROGRAMS\QUORVA Field Programmer.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The station service's registration, as the service manager keeps it.
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\ZelUpdateStation"
; The system's environment (every user's PATH).
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright (C) 2019 ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\ZelUpdate.exe"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The program is 64-bit: its registry entries go to the 64-bit view.
Function un.onInit
  SetRegView 64
FunctionEnd

Section "${PRODUCT} and zelupdate-cli" SEC_PROGRAMS
  SectionIn RO
  ; A station service of an earlier installation runs the zelupdate-cli.exe about to be
  ; replaced: it is removed first (its running updates finish), and installed again below.
  ClearErrors
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
  ${IfNot} ${Errors}
  ${AndIf} ${FileExists} "$INSTDIR\zelupdate-cli.exe"
    DetailPrint "Removing the station service of the earlier installation"
    ExecWait '"$INSTDIR\zelupdate-cli.exe" service uninstall' $0
  ${EndIf}
  SetOutPath "$INSTDIR"
  File "${STAGE}/ZelUpdate.exe"
  File "${STAGE}/zelupdate-cli.exe"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  SetShellVarContext all
  CreateShortcut "${SHORTCUT}" "$INSTDIR\ZelUpdate.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ZelUpdate.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; NSIS strings hold at most NSIS_MAX_STRLEN characters (1024 in Debian's makensis), and a
; registry value longer than that reads as an error: a PATH that long is left as it is, and
; the user is told, rather than written back cut short.
Section /o "zelupdate-cli on the PATH" SEC_PATH
  ClearErrors
  ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONEXCLAMATION "The PATH could not be read, or is too long to be changed here: add $INSTDIR to it by hand to run zelupdate-cli from any console." /SD IDOK
    Return
  ${EndIf}
  ${StrStr} $1 ";$0;" ";$INSTDIR;"
  ${If} $1 != ""
    Return  ; already on it
  ${EndIf}
  StrLen $1 "$0;$INSTDIR"
  ${If} $1 >= ${NSIS_MAX_STRLEN}
    MessageBox MB_OK|MB_ICONEXCLAMATION "The PATH is too long to be changed here: add $INSTDIR to it by hand to run zelupdate-cli from any console." /SD IDOK
    Return
  ${EndIf}
  ${If} $0 == ""
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$INSTDIR"
  ${Else}
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$0;$INSTDIR"
  ${EndIf}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
SectionEnd

; The station as a Windows service, reading the station file in ProgramData.
Section /o "Station service" SEC_SERVICE
  SetShellVarContext all
  ; A station file of the user's own is kept.
  SetOutPath "$APPDATA\${PRODUCT}"
  SetOverwrite off
  File "${STAGE}/station.toml"
  SetOverwrite on
  SetOutPath "$INSTDIR"
  DetailPrint "Installing the station service"
  ExecWait '"$INSTDIR\zelupdate-cli.exe" service install --update --config "$APPDATA\${PRODUCT}\station.toml"' $0
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "The station service could not be installed (zelupdate-cli exited with $0): install it from a console opened as administrator with: zelupdate-cli service install --update --config $\"$APPDATA\${PRODUCT}\station.toml$\"" /SD IDOK
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  ; The station service first: it runs the zelupdate-cli.exe about to go. Removing one that is
  ; not installed does nothing; one that cannot be removed stops the uninstall.
  ${If} ${FileExists} "$INSTDIR\zelupdate-cli.exe"
    ExecWait '"$INSTDIR\zelupdate-cli.exe" service uninstall' $0
    ${If} $0 != 0
      MessageBox MB_OK|MB_ICONSTOP "The station service ZelUpdateStation could not be removed (zelupdate-cli exited with $0): nothing was uninstalled." /SD IDOK
      Abort
    ${EndIf}
  ${EndIf}
  ; The folder comes off the PATH only if this installer put it there.
  ClearErrors
  ReadRegDWORD $1 HKLM "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $1 == 1
    ClearErrors
    ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
    ${IfNot} ${Errors}
      ${UnStrRep} $0 ";$0;" ";$INSTDIR;" ";"
      ; Without the two separators added around it.
      StrCpy $0 $0 "" 1
      StrCpy $0 $0 -1
      WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" $0
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${Else}
      MessageBox MB_OK|MB_ICONEXCLAMATION "The PATH could not be read, or is too long to be changed here: take $INSTDIR off it by hand." /SD IDOK
    ${EndIf}
  ${EndIf}
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\zelupdate-cli.exe"
  Delete "$INSTDIR\ZelUpdate.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; After the sections, whose ids it uses.
Function .onInit
  SetRegView 64
  ; /PATH: the folder goes on the PATH (for silent installs; the components page asks otherwise).
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PATH" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SEC_PATH}
  ${EndIf}
  ; /SERVICE, or a station service installed already (it is installed again with the programs).
  ClearErrors
  ${GetOptions} $R0 "/SERVICE" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SEC_SERVICE}
  ${EndIf}
  ClearErrors
  ReadRegStr $R1 HKLM "${SERVICE_KEY}" "ImagePath"
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SEC_SERVICE}
  ${EndIf}
FunctionEnd
