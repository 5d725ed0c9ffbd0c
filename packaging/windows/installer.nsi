; The Tavimor installer for Windows, made by scripts/windows:
;   makensis -INPUTCHARSET UTF8 -DVERSION=<x.y.z> -DSTAGE=<folder of the files> -DOUTFILE=<setup.exe>
;            -DICON=<tavimor.ico> -DFILES=<list of the files, packaging/windows/stage.sh> installer.nsi
; For every user of the computer, into Program Files, with a Start-menu entry under the program's own
; task-bar identity. The uninstaller removes the program's files and entries only: the installation
; journal lives in each user's data folder (%LOCALAPPDATA%\Tavimor) and stays.
; Silent: tavimor-setup-<version>.exe /S [/D=<folder>]; uninstall.exe /S.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "${FILES}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavimor"
!define PRODUCT_KEY "Software\HOLVERN\Tavimor"
; The same identity that the window gives itself at start, so the task bar groups them.
!define TASKBAR_ID "HOLVERN.Tavimor.${VERSION}"
!define SHORTCUT "$SMPROGRAMS\Tavimor.lnk"

Name "Tavimor ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tavimor"
InstallDirRegKey HKLM "${PRODUCT_KEY}" "InstallDir"
BrandingText "Tavimor ${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\tavimor.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "TradChinese"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_TRADCHINESE} "ProductName" "Tavimor"
VIAddVersionKey /LANG=${LANG_TRADCHINESE} "CompanyName" "HOLVERN"
VIAddVersionKey /LANG=${LANG_TRADCHINESE} "FileDescription" "Tavimor 安裝程式"
VIAddVersionKey /LANG=${LANG_TRADCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_TRADCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_TRADCHINESE} "LegalCopyright" "Copyright HOLVERN"

; Gives the shortcut $0 the task-bar identity (the property System.AppUserModel.ID), through the
; shell link's property store. A system without it keeps a plain shortcut.
Function SetShortcutIdentity
    System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{000214F9-0000-0000-C000-000000000046}", *p .r1) i .r2'
    ${If} $2 = 0
        System::Call '$1->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r3) i .r2'
        ${If} $2 = 0
            System::Call '$3->5(w "$0", i 2) i .r2'
            ${If} $2 = 0
                System::Call '$1->0(g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .r4) i .r2'
                ${If} $2 = 0
                    System::Call '*(g "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r5'
                    System::Call '*(&w64 "${TASKBAR_ID}") p .r6'
                    System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, p r6, p 0) p .r7'
                    System::Call '$4->6(p r5, p r7) i .r2'
                    ${If} $2 = 0
                        System::Call '$4->7() i .r2'
                        System::Call '$3->6(p 0, i 1) i .r2'
                    ${EndIf}
                    System::Free $7
                    System::Free $6
                    System::Free $5
                    System::Call '$4->2()'
                ${EndIf}
            ${EndIf}
            System::Call '$3->2()'
        ${EndIf}
        System::Call '$1->2()'
    ${EndIf}
FunctionEnd

Function .onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "Tavimor"
    SetOutPath "$INSTDIR"
    File /r "${STAGE}\*.*"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortcut "${SHORTCUT}" "$INSTDIR\tavimor.exe" "" "$INSTDIR\tavimor.exe" 0
    StrCpy $0 "${SHORTCUT}"
    Call SetShortcutIdentity

    WriteRegStr HKLM "${PRODUCT_KEY}" "InstallDir" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tavimor"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "HOLVERN"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tavimor.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    !insertmacro TAVIMOR_REMOVE_FILES
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "${SHORTCUT}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    DeleteRegKey HKLM "${PRODUCT_KEY}"
    DeleteRegKey /ifempty HKLM "Software\HOLVERN"
SectionEnd
