/* The bytes of the companion tool, included as they were built. */
    .section .rodata
    .global tovani_outil_debut
    .global tovani_outil_fin
    .balign 16
tovani_outil_debut:
    .incbin TOVANI_OUTIL
tovani_outil_fin:
    .section .note.GNU-stack,"",@progbits
