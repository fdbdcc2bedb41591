; The installer's "add to PATH" option, done here instead of by CPack's
; template (cmake/KorvatInstaller.cmake includes this file and calls the two
; macros at the end).
;
; CPack's template reads the PATH value into one NSIS string, which holds
; NSIS_MAX_STRLEN - 1 characters (1,023 in Debian's makensis; Debian ships no
; large-strings stub). A longer value reads as nothing, and the folder alone
; was written over it. Here PATH is changed only when it was read whole and
; the result fits a string too; otherwise it is left as it is and the
; progress page says so. The uninstaller removes only the entry the
; installer added, and deletes a PATH value that this leaves empty.
;
; Wants KORVAT_UNINSTALL_KEY (the uninstall key under SHCTX) defined first.

!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh

; The longest value that is surely read whole: one of NSIS_MAX_STRLEN - 1
; characters fills the buffer, and one stored without its ending zero would
; be cut there without an error.
!define /math KORVAT_PATH_LONGEST ${NSIS_MAX_STRLEN} - 2

; CPack's uninstaller removes "$INSTDIR\bin" from PATH whatever the
; installer did: its test reads $DO_NOT_ADD_TO_PATH_, a name it never sets,
; so it would also take away an entry the user had before. Declared here,
; the name is ours to set (makensis takes the longest variable name).
Var DO_NOT_ADD_TO_PATH_

; Said on the progress page, which then stays open until the user goes on.
!macro KORVAT_PATH_LEFT_ALONE WHAT
  DetailPrint "PATH was left unchanged: it is longer than this program can edit in full (${KORVAT_PATH_LONGEST} characters)."
  DetailPrint "${WHAT}"
  SetDetailsView show
  SetAutoClose false
!macroend

!macro KORVAT_PATH_FIND UN
; Finds the entry $R0 in the PATH value $0 as Windows compares entries: no
; case, a trailing backslash the same. Out: $R1, the entry's first character
; (-1: not there), and $R2, the character after it.
Function ${UN}KorvatPathFind
  Push $R3
  Push $R4
  Push $R5
  StrLen $R5 $0
  StrCpy $R1 0
  ${Do}
    StrCpy $R2 $R1
    ${Do}
      StrCpy $R3 $0 1 $R2
      ${IfThen} $R3 == "" ${|} ${ExitDo} ${|}
      ${IfThen} $R3 == ";" ${|} ${ExitDo} ${|}
      IntOp $R2 $R2 + 1
    ${Loop}
    IntOp $R4 $R2 - $R1
    StrCpy $R3 $0 $R4 $R1
    ${If} $R3 == $R0
    ${OrIf} $R3 == "$R0\"
      Goto found
    ${EndIf}
    IntOp $R1 $R2 + 1
  ${LoopUntil} $R1 > $R5
  StrCpy $R1 -1
  found:
  Pop $R5
  Pop $R4
  Pop $R3
FunctionEnd
!macroend
!insertmacro KORVAT_PATH_FIND ""
!insertmacro KORVAT_PATH_FIND "un."

; Reads the PATH value NAME, "user" (HKCU\Environment) or "all" (the
; system's), into $0; registry roots must be written out, hence one function
; each. Out: $1 "ok", "absent" or "too-long" (longer than a string holds, or
; not a string: either way not ours to rewrite).
!macro KORVAT_PATH_READ UN NAME ROOT KEY
Function ${UN}KorvatPathRead_${NAME}
  ClearErrors
  ReadRegStr $0 ${ROOT} "${KEY}" Path
  StrCpy $1 ok
  ${If} ${Errors}
    ; A failed read also reads as nothing: only a missing value is absent.
    StrCpy $1 absent
    StrCpy $2 0
    ${Do}
      ClearErrors
      EnumRegValue $3 ${ROOT} "${KEY}" $2
      ${If} ${Errors}
      ${OrIf} $3 == ""
        ${ExitDo}
      ${EndIf}
      ${If} $3 == Path
        StrCpy $1 too-long
        ${ExitDo}
      ${EndIf}
      IntOp $2 $2 + 1
    ${Loop}
  ${Else}
    StrLen $2 $0
    ${IfThen} $2 > ${KORVAT_PATH_LONGEST} ${|} StrCpy $1 too-long ${|}
  ${EndIf}
FunctionEnd
!macroend

; The installer's and the uninstaller's work on one PATH value.
!macro KORVAT_PATH_VALUE NAME ROOT KEY
!insertmacro KORVAT_PATH_READ "" ${NAME} ${ROOT} "${KEY}"
!insertmacro KORVAT_PATH_READ "un." ${NAME} ${ROOT} "${KEY}"

; Appends the folder $R0 to PATH unless it is there already, and records in
; the uninstall key that it did.
Function KorvatPathAdd_${NAME}
  Call KorvatPathRead_${NAME}
  ${If} $1 == too-long
    !insertmacro KORVAT_PATH_LEFT_ALONE "To run korvat-flash from any folder, add $R0 to PATH yourself."
    Return
  ${EndIf}
  ${If} $0 != ""
    Call KorvatPathFind
    ${If} $R1 >= 0
      DetailPrint "$R0 is on PATH already."
      Return
    ${EndIf}
    StrLen $2 $0
    StrLen $3 $R0
    IntOp $2 $2 + $3
    IntOp $2 $2 + 1
    ${If} $2 > ${KORVAT_PATH_LONGEST}
      !insertmacro KORVAT_PATH_LEFT_ALONE "To run korvat-flash from any folder, add $R0 to PATH yourself."
      Return
    ${EndIf}
    StrCpy $0 "$0;$R0"
  ${Else}
    StrCpy $0 $R0
  ${EndIf}
  WriteRegExpandStr ${ROOT} "${KEY}" Path $0
  WriteRegStr SHCTX "${KORVAT_UNINSTALL_KEY}" AddedToPath ${NAME}
  DetailPrint "Added $R0 to PATH."
  ; Running programs (Explorer) take the new PATH for what they start next.
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
FunctionEnd

; Removes the entry $R0 from PATH, with the separator before it (after it,
; for the first entry), so that the rest is as it was; an empty PATH value
; is deleted.
Function un.KorvatPathRemove_${NAME}
  Call un.KorvatPathRead_${NAME}
  ${If} $1 == too-long
    !insertmacro KORVAT_PATH_LEFT_ALONE "Remove $R0 from PATH yourself."
    Return
  ${EndIf}
  ${IfThen} $1 == absent ${|} Return ${|}
  Call un.KorvatPathFind
  ${IfThen} $R1 < 0 ${|} Return ${|}
  ${If} $R1 > 0
    IntOp $2 $R1 - 1
    StrCpy $2 $0 $2
    StrCpy $3 $0 "" $R2
  ${Else}
    StrCpy $2 ""
    IntOp $3 $R2 + 1
    StrCpy $3 $0 "" $3
  ${EndIf}
  StrCpy $0 "$2$3"
  ${If} $0 == ""
    DeleteRegValue ${ROOT} "${KEY}" Path
  ${Else}
    WriteRegExpandStr ${ROOT} "${KEY}" Path $0
  ${EndIf}
  DetailPrint "Removed $R0 from PATH."
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
FunctionEnd
!macroend
!insertmacro KORVAT_PATH_VALUE user HKCU "Environment"
!insertmacro KORVAT_PATH_VALUE all HKLM "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

; At the end of the install: the PATH the options page chose, or
; /ADD_TO_PATH=user|all|no on the command line (silent installs have no
; page). CPack's own PATH section is then skipped.
!macro KORVAT_PATH_INSTALL
  StrCpy $R9 no
  ${IfThen} $ADD_TO_PATH_CURRENT_USER == 1 ${|} StrCpy $R9 user ${|}
  ${IfThen} $ADD_TO_PATH_ALL_USERS == 1 ${|} StrCpy $R9 all ${|}
  ${GetParameters} $R8
  ClearErrors
  ${GetOptions} $R8 "/ADD_TO_PATH=" $R8
  ${IfNotThen} ${Errors} ${|} StrCpy $R9 $R8 ${|}
  StrCpy $R0 "$INSTDIR\bin"
  ${If} $R9 == user
    Call KorvatPathAdd_user
  ${ElseIf} $R9 == all
    Call KorvatPathAdd_all
  ${EndIf}
  StrCpy $DO_NOT_ADD_TO_PATH 1
!macroend

; At the start of the uninstall, while the uninstall key is still there.
!macro KORVAT_PATH_UNINSTALL
  ReadRegStr $R9 SHCTX "${KORVAT_UNINSTALL_KEY}" AddedToPath
  StrCpy $R0 "$INSTDIR\bin"
  ${If} $R9 == user
    Call un.KorvatPathRemove_user
  ${ElseIf} $R9 == all
    Call un.KorvatPathRemove_all
  ${EndIf}
  StrCpy $DO_NOT_ADD_TO_PATH 1
  StrCpy $DO_NOT_ADD_TO_PATH_ 1
!macroend
