; The folders above the install folder that the installer makes, removed by
; the uninstaller again once they are empty. NSIS makes every missing folder
; of the install path (C:\Tools for C:\Tools\Korvat Firmware), and CPack's
; uninstaller removes only the install folder itself, so an empty C:\Tools
; stayed behind. cmake/KorvatInstaller.cmake includes this file and calls
; the macros.
;
; Wants LogicLib and KORVAT_UNINSTALL_KEY (the uninstall key under SHCTX).

; The highest folder above $INSTDIR that the installer made; empty: none.
Var KorvatMadeFolder

; $1 = the folder that holds $0, by its text: empty at a drive's root.
; (GetFullPathName cannot serve: it gives nothing for a folder that is not
; there, which is what is asked about.) Uses $2 and $3.
!macro KORVAT_PARENT
  StrLen $2 $0
  ${Do}
    IntOp $2 $2 - 1
    ${IfThen} $2 < 0 ${|} ${ExitDo} ${|}
    StrCpy $3 $0 1 $2
    ${IfThen} $3 == "\" ${|} ${ExitDo} ${|}
  ${Loop}
  ; "C:\x" has its separator at 2: its parent is the root, never made.
  ${If} $2 <= 2
    StrCpy $1 ""
  ${Else}
    StrCpy $1 $0 $2
  ${EndIf}
!macroend

; Before CPack's own section, which makes the folders: looks up from the
; install folder for the first one that is there already.
Section "-Korvat folders made"
  StrCpy $KorvatMadeFolder ""
  StrCpy $0 "$INSTDIR"
  ${Do}
    !insertmacro KORVAT_PARENT
    ${If} $1 == ""
    ${OrIf} ${FileExists} "$1\*.*"
      ${ExitDo}
    ${EndIf}
    StrCpy $KorvatMadeFolder $1
    StrCpy $0 $1
  ${Loop}
SectionEnd

; At the end of the install, when the uninstall key is there.
!macro KORVAT_FOLDERS_INSTALL
  ${If} $KorvatMadeFolder != ""
    WriteRegStr SHCTX "${KORVAT_UNINSTALL_KEY}" MadeFolder $KorvatMadeFolder
  ${EndIf}
!macroend

; At the start of the uninstall, while the uninstall key is still there.
!macro KORVAT_FOLDERS_READ
  ReadRegStr $KorvatMadeFolder SHCTX "${KORVAT_UNINSTALL_KEY}" MadeFolder
!macroend

; After the install folder is gone: each empty folder above it, up to the
; one the installer made. RMDir leaves a folder that holds anything.
!macro KORVAT_FOLDERS_UNINSTALL
  ${If} $KorvatMadeFolder != ""
    StrCpy $0 "$INSTDIR"
    ${Do}
      !insertmacro KORVAT_PARENT
      ${IfThen} $1 == "" ${|} ${ExitDo} ${|}
      RMDir $1
      ${IfThen} $1 == $KorvatMadeFolder ${|} ${ExitDo} ${|}
      StrCpy $0 $1
    ${Loop}
    StrCpy $KorvatMadeFolder ""
  ${EndIf}
!macroend
