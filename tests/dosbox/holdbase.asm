; A DOS program that uses USERS.BBS as a board does: it opens the file for
; reading and writing in the compatibility mode, reads the Name of record 1
; and writes it to standard output, rewrites the Name of record 0, keeps
; the file open for the number of seconds given on its command line, and
; closes it. Lines on standard output tell how far it got:
;
;   READ <the Name of record 1>
;   HELD
;   CLOSED
;
; or "OPEN FAILED" and exit code 1. Assembled with nasm -f bin into a
; .COM file.

        org     100h

RECORD  equ     1016

start:
        ; The seconds on the command line, as ticks of the BIOS clock
        ; (18.2 a second): seconds * 91 / 5.
        mov     si, 81h
        xor     ax, ax
.digit: mov     bl, [si]
        inc     si
        cmp     bl, ' '
        je      .digit
        cmp     bl, '0'
        jb      .parsed
        cmp     bl, '9'
        ja      .parsed
        sub     bl, '0'
        mov     cx, 10
        mul     cx
        xor     bh, bh
        add     ax, bx
        jmp     .digit
.parsed:
        mov     cx, 91
        mul     cx
        mov     cx, 5
        div     cx
        mov     [ticks], ax

        mov     ax, 3D02h               ; open, read and write, compatibility
        mov     dx, users
        int     21h
        jc      open_failed
        mov     [handle], ax

        mov     bx, ax                  ; to record 1
        mov     ax, 4200h
        xor     cx, cx
        mov     dx, RECORD
        int     21h
        mov     ah, 3Fh                 ; its Name: length byte and 35
        mov     bx, [handle]
        mov     cx, 36
        mov     dx, name
        int     21h
        mov     dx, read_text
        mov     cx, read_length
        call    print
        mov     dx, name + 1
        xor     ch, ch
        mov     cl, [name]
        call    print
        call    newline

        mov     ax, 4200h               ; to record 0
        mov     bx, [handle]
        xor     cx, cx
        xor     dx, dx
        int     21h
        mov     ah, 40h                 ; its Name
        mov     bx, [handle]
        mov     cx, new_name_length
        mov     dx, new_name
        int     21h

        mov     dx, held_text
        mov     cx, held_length
        call    print
        call    newline

        ; Held open: wait on the BIOS tick count at 0040:006C.
        push    es
        mov     ax, 40h
        mov     es, ax
        mov     bx, [es:6Ch]
.wait:  sti
        hlt
        mov     ax, [es:6Ch]
        sub     ax, bx
        cmp     ax, [ticks]
        jb      .wait
        pop     es

        mov     ah, 3Eh                 ; close
        mov     bx, [handle]
        int     21h
        mov     dx, closed_text
        mov     cx, closed_length
        call    print
        call    newline
        mov     ax, 4C00h
        int     21h

open_failed:
        mov     dx, failed_text
        mov     cx, failed_length
        call    print
        call    newline
        mov     ax, 4C01h
        int     21h

; Writes CX bytes from DS:DX to standard output.
print:
        mov     ah, 40h
        mov     bx, 1
        int     21h
        ret

newline:
        mov     dx, crlf
        mov     cx, 2
        jmp     print

users           db      'USERS.BBS', 0
read_text       db      'READ '
read_length     equ     $ - read_text
held_text       db      'HELD'
held_length     equ     $ - held_text
closed_text     db      'CLOSED'
closed_length   equ     $ - closed_text
failed_text     db      'OPEN FAILED'
failed_length   equ     $ - failed_text
crlf            db      13, 10
; The Name the board gives record 0: a length byte and its characters.
new_name        db      9, 'Dos Board'
new_name_length equ     $ - new_name
handle          dw      0
ticks           dw      0
name            times 36 db 0
