; A DOS node of a board, for the traffic soak: over and over it opens
; USERS.BBS in the current directory for reading and writing (the
; compatibility mode, no lock), reads one of its records, adds one to its
; own byte of the record (outside the three fields), writes the whole
; record back and closes the file; then it appends what it wrote to its
; log. It runs until it is ended.
;
;   BOARDNOD NODE NODES RECORDS SEED
;
; Its records are those whose number is NODE modulo NODES, below RECORDS,
; taken at random (a linear congruential sequence from SEED); its byte is at
; 400 + NODE. The log, D:\NODE.LOG, made empty at the start, gets six bytes
; an update once the base is closed: the record's number (four bytes, low
; first), the value written, and "D". A base that cannot be opened or read
; whole is tried again. "OPEN FAILED" and exit code 1 if the log cannot be
; made or written. Assembled with nasm -f bin into a .COM file; it uses the
; 386's 32-bit registers, which DOSBox's processor has.

        cpu     386
        org     100h

RECORD          equ     1016
BYTE_BASE       equ     400

start:
        mov     si, 81h
        call    number
        mov     [node], eax
        call    number
        mov     [nodes], eax
        call    number
        mov     [records], eax
        call    number
        mov     [seed], eax
        ; The node's records: (RECORDS - NODE + NODES - 1) / NODES.
        mov     eax, [records]
        sub     eax, [node]
        add     eax, [nodes]
        dec     eax
        xor     edx, edx
        div     dword [nodes]
        mov     [mine], eax
        mov     ax, [node]
        add     ax, BYTE_BASE
        mov     [byte_at], ax

        mov     ah, 3Ch                 ; the log, created empty
        xor     cx, cx
        mov     dx, log_name
        int     21h
        jc      failed
        mov     bx, ax
        mov     ah, 3Eh
        int     21h

update:
        ; The next record: NODE + NODES * (the sequence's next value mod
        ; the node's records).
        mov     eax, [seed]
        imul    eax, eax, 1103515245
        add     eax, 12345
        mov     [seed], eax
        shr     eax, 8
        xor     edx, edx
        div     dword [mine]
        mov     eax, edx
        mul     dword [nodes]
        add     eax, [node]
        mov     [entry_record], eax
        mov     ecx, RECORD
        mul     ecx
        mov     [where], eax

        mov     ax, 3D02h               ; open, read and write, compatibility
        mov     dx, users
        int     21h
        jc      update
        mov     [handle], ax
        call    to_record
        mov     ah, 3Fh
        mov     bx, [handle]
        mov     cx, RECORD
        mov     dx, buffer
        int     21h
        jc      close_again
        cmp     ax, RECORD
        jne     close_again
        mov     bx, [byte_at]
        inc     byte [buffer + bx]
        mov     al, [buffer + bx]
        mov     [entry_value], al
        call    to_record
        mov     ah, 40h
        mov     bx, [handle]
        mov     cx, RECORD
        mov     dx, buffer
        int     21h
        mov     ah, 3Eh
        mov     bx, [handle]
        int     21h

        mov     ax, 3D01h               ; the log, at its end
        mov     dx, log_name
        int     21h
        jc      failed
        mov     bx, ax
        mov     ax, 4202h
        xor     cx, cx
        xor     dx, dx
        int     21h
        mov     ah, 40h
        mov     cx, entry_length
        mov     dx, entry_record
        int     21h
        jc      failed
        mov     ah, 3Eh
        int     21h
        jmp     update

close_again:
        mov     ah, 3Eh
        mov     bx, [handle]
        int     21h
        jmp     update

failed:
        mov     ah, 40h
        mov     bx, 1
        mov     cx, failed_length
        mov     dx, failed_text
        int     21h
        mov     ax, 4C01h
        int     21h

; Moves the base's file pointer to the record's first byte.
to_record:
        mov     ax, 4200h
        mov     bx, [handle]
        mov     cx, [where + 2]
        mov     dx, [where]
        int     21h
        ret

; The next decimal number of the command line at SI, in EAX; blanks before
; it are passed over.
number:
        xor     eax, eax
.blank: cmp     byte [si], ' '
        jne     .digit
        inc     si
        jmp     .blank
.digit: movzx   ebx, byte [si]
        sub     bl, '0'
        jb      .done
        cmp     bl, 9
        ja      .done
        imul    eax, eax, 10
        add     eax, ebx
        inc     si
        jmp     .digit
.done:  ret

users           db      'USERS.BBS', 0
log_name        db      'D:\NODE.LOG', 0
failed_text     db      'OPEN FAILED', 13, 10
failed_length   equ     $ - failed_text
; What goes to the log: the record, the value written, "D".
entry_record    dd      0
entry_value     db      0
                db      'D'
entry_length    equ     $ - entry_record
node            dd      0
nodes           dd      0
records         dd      0
seed            dd      0
mine            dd      0
where           dd      0
byte_at         dw      0
handle          dw      0
buffer          times RECORD db 0
